// The system table's configuration table.
#pragma once

#include <cstdint>

#include "uefi/UefiSpec.h"

namespace sim {

class Platform;

class ConfigurationTables {
 public:
  static constexpr UINTN kCapacity = 64;
  ConfigurationTables(Platform &Owner, EFI_SYSTEM_TABLE *SystemTable);

  EFI_STATUS InstallConfigurationTable(const EFI_GUID *Guid, VOID *Table);
  // Platform side: add or replace an entry.
  void Publish(const EFI_GUID &Guid, uint64_t Table);
  uint64_t Find(const EFI_GUID &Guid) const;

 private:
  EFI_SYSTEM_TABLE *System;
  EFI_CONFIGURATION_TABLE *Entries;
};

}  // namespace sim
