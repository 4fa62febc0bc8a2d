// The configuration table: add, replace, remove, and the system table's view.
#include "Library/UefiBootServicesTableLib.h"
#include "Library/BaseMemoryLib.h"
#include "Probe.h"

namespace probe {
namespace {

// The two GUIDs differ in the last byte alone. kAbsent is not installed by any case here, so
// removing it asks for an entry that does not exist.
const EFI_GUID kTable = {0x5b0e7c3a, 0x61d4, 0x4e29, {0x8f, 0x17, 0x3a, 0x9c, 0x4e, 0x20, 0xd5, 0x71}};
const EFI_GUID kAbsent = {0x5b0e7c3a, 0x61d4, 0x4e29, {0x8f, 0x17, 0x3a, 0x9c, 0x4e, 0x20, 0xd5, 0x72}};
// The addresses serve as two distinguishable table pointers; the contents are not read here.
UINT64 mTables[2];

// The entry's table pointer for Guid, or NULL, and how many entries there are.
VOID *Lookup(const EFI_GUID &Guid) {
  // Count and array are read from the system table on each call, since installing a table may move
  // the array.
  for (UINTN I = 0; I < gST->NumberOfTableEntries; I++) {
    if (CompareGuid(&gST->ConfigurationTable[I].VendorGuid, &Guid)) return gST->ConfigurationTable[I].VendorTable;
  }
  return NULL;
}

// The steps build on each other: replace needs the entry that add made, and remove needs it still
// there. Counts are relative to Before, so 1 after add and again 1 after replace mean that the
// entry was reused, and 0 after remove that it is gone.
void AddReplaceRemove() {
  const UINTN Before = gST->NumberOfTableEntries;
  StatusFact("config_table.add", gBS->InstallConfigurationTable(&kTable, &mTables[0]));
  YesNoFact("config_table.add.listed", Lookup(kTable) == &mTables[0]);
  DecFact("config_table.add.entries_added", gST->NumberOfTableEntries - Before);
  StatusFact("config_table.replace", gBS->InstallConfigurationTable(&kTable, &mTables[1]));
  YesNoFact("config_table.replace.listed", Lookup(kTable) == &mTables[1]);
  DecFact("config_table.replace.entries_added", gST->NumberOfTableEntries - Before);
  // A NULL table pointer asks for removal of the GUID's entry.
  StatusFact("config_table.remove", gBS->InstallConfigurationTable(&kTable, NULL));
  YesNoFact("config_table.remove.gone", Lookup(kTable) == NULL);
  DecFact("config_table.remove.entries_added", gST->NumberOfTableEntries - Before);
  StatusFact("config_table.remove_absent", gBS->InstallConfigurationTable(&kAbsent, NULL));
  StatusFact("config_table.null_guid", gBS->InstallConfigurationTable(NULL, &mTables[0]));
}

const ProbeCase kCases[] = {
    {"add_replace_remove", AddReplaceRemove},
};

}  // namespace

PROBE_AREA(kConfigurationTableArea, "config_table", kCases);

}  // namespace probe
