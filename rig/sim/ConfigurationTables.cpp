/*
 * Keeps the GUID-to-pointer array that the system table points at. The entry count lives only in
 * the system table, so the platform's calls and readers of that table see the same state. Live
 * entries stay packed at the front.
 */
#include "ConfigurationTables.h"

#include "GuidUtil.h"
#include "Arena.h"
#include "Platform.h"
#include "binding/Status.h"

namespace sim {

ConfigurationTables::ConfigurationTables(Platform &Owner, EFI_SYSTEM_TABLE *SystemTable) : System(SystemTable) {
  // Carved once at full capacity, so the array never moves while the system table points at it.
  Entries = Arena::At<EFI_CONFIGURATION_TABLE>(
      Owner.GetArena().CarvePlatform(sizeof(EFI_CONFIGURATION_TABLE) * kCapacity, 8));
  System->ConfigurationTable = Entries;
  System->NumberOfTableEntries = 0;
}

EFI_STATUS ConfigurationTables::InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table) {
  if (Guid == nullptr) return status::kInvalidParameter;
  UINTN Count = System->NumberOfTableEntries;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (!GuidEqual(Entries[Index].VendorGuid, *Guid)) continue;
    if (Table != nullptr) {
      Entries[Index].VendorTable = Table;
    } else {
      // Closes the gap and keeps the order: removing entry 1 of 3 moves entry 2 down and leaves a
      // count of 2.
      for (UINTN Next = Index + 1; Next < Count; Next++) Entries[Next - 1] = Entries[Next];
      System->NumberOfTableEntries = Count - 1;
    }
    return status::kSuccess;
  }
  if (Table == nullptr) return status::kNotFound;
  // Tested after the search, so a full table still allows replacing and removing.
  if (Count == kCapacity) return status::kOutOfResources;
  Entries[Count].VendorGuid = *Guid;
  Entries[Count].VendorTable = Table;
  System->NumberOfTableEntries = Count + 1;
  return status::kSuccess;
}

void ConfigurationTables::Publish(const EFI_GUID &Guid, uint64_t Table) {
  // A Table of 0 turns into a null pointer and so removes the entry.
  InstallConfigurationTable(&Guid, Arena::At<void>(Table));
}

uint64_t ConfigurationTables::Find(const EFI_GUID &Guid) const {
  for (UINTN Index = 0; Index < System->NumberOfTableEntries; Index++) {
    if (GuidEqual(Entries[Index].VendorGuid, Guid)) return Arena::AddressOf(Entries[Index].VendorTable);
  }
  return 0;
}

}  // namespace sim
