// The command line, parsed strictly: an unknown option, a missing argument or
// a malformed value is one clear message (InputError) and nothing runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FirmwareOptions.h"
#include "engines/EngineId.h"

namespace dxesim {

struct BootOptions {
  std::optional<std::string> ScenarioFile;  // none: the built-in default platform
  bool Json = false;
  bool Trace = false;
  bool RegisterPath = false;
  std::optional<std::string> Dsdt;     // an .aml file replacing the scenario's DSDT
  std::optional<std::string> OutDsdt;  // where to write the DSDT as the boot left it
  std::optional<engines::EngineId> Engine;  // the engine table's (--engine)
  std::optional<std::string> Firmware;      // ovmf: an OVMF image of the user's own
  std::optional<std::string> Memory;        // ovmf: the machine's memory, as QEMU's -m takes it (256M)
  bool QemuProcessor = false;               // ovmf: QEMU's processor instead of the scenario's
  std::optional<unsigned> TimeoutSeconds;   // ovmf: how long the boot may take (180 s unless given)
  bool DispatchDxe = false;                 // ovmf: OVMF's dispatcher runs the driver from the flash image
  bool FromReset = false;                   // ovmf: boot from reset, not from the machine saved at the harness's start
  std::optional<std::string> DriverFfs;     // ovmf --dispatch dxe: the driver's FFS file of the user's own build
  std::optional<std::string> FirmwareVars;  // ovmf: the vars template beside a code-only Firmware
  bool Os = false;                     // boot an operating system after the timeline
  std::optional<std::string> Kernel;   // its kernel instead of the default
  std::optional<std::string> Driver;   // an EFI image the image engine loads in place of the driver
  std::optional<std::string> Html;     // where to write the report as one HTML page as well
};

struct AmlCheckOptions {
  std::vector<std::string> Names;  // empty: the four window names
  std::string File;
  bool Json = false;
  std::optional<std::string> Html;  // where to write the check as one HTML page as well
};

struct AmlPatchOptions {
  std::vector<std::pair<std::string, uint64_t>> Patches;  // in the order given
  std::string Output;
  std::string File;
  bool Json = false;
};

struct Command {
  enum class Kind { Help, Boot, ScenarioDefault, AmlCheck, AmlPatch, FirmwareList, FirmwareInsert };
  Kind Action = Kind::Help;
  BootOptions Boot;
  AmlCheckOptions Check;
  AmlPatchOptions Patch;
  FirmwareListOptions List;
  FirmwareInsertOptions Insert;
};

Command ParseCommandLine(const std::vector<std::string> &Args);
// "dxesim firmware list|insert ..." (FirmwareCli.cpp).
Command ParseFirmwareCommand(const std::vector<std::string> &Args);
const std::string &UsageText();

}  // namespace dxesim
