// A scenario turned into a simulated platform: the machine configuration the
// platform is built with, then everything the platform publishes before the
// first image loads (HOBs, ACPI tables, PCDs, service presence, failures).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AmlFile.h"
#include "Scenario.h"
#include "sim/Platform.h"

namespace dxesim {

// A scenario whose files have been read and checked: nothing that can fail on
// bad input is left for the boot.
struct PreparedScenario {
  Scenario Spec;
  std::optional<AcpiTableImage> Dsdt;
};

// Reads, compiles (ASL) and checks the DSDT; throws InputError.
PreparedScenario Prepare(Scenario Spec);

// The DSDT with the window names it lacks appended as root-scope integers;
// nothing for bytes that are not a DSDT.
std::optional<std::vector<uint8_t>> WithWindowNamesAppended(const std::vector<uint8_t> &Table);

sim::PlatformConfig PlatformConfigFor(const Scenario &Spec);
// Checks that the file is an image the image engine can load in place of the
// driver (an x86-64 EFI boot service driver or application); throws InputError.
void CheckReplacementDriver(const std::string &Path);

// Where the scenario's tables ended up in platform memory.
struct InstalledTables {
  uint64_t DsdtAddress = 0;  // 0 when the scenario has no DSDT
  uint32_t DsdtLength = 0;
  uint64_t FacsAddress = 0;  // the first FACS the list holds, 0 when none
  std::vector<uint64_t> Listed;  // addresses in GetAcpiTable order
};

InstalledTables ApplyScenario(const PreparedScenario &Prepared, sim::Platform &P);

}  // namespace dxesim
