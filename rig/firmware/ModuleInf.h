// What the FFS file of a module takes from the module's INF: BASE_NAME (the
// UI name), FILE_GUID, MODULE_TYPE, VERSION_STRING, ENTRY_POINT and the
// [Depex] expression, whose GUID names must be listed in [Protocols] or
// [Guids] as EDK II requires.
#pragma once

#include <string>
#include <vector>

#include "Bytes.h"
#include "Guid.h"

namespace fw {

struct ModuleInf {
  std::string Path;
  std::string BaseName;
  Guid FileGuid;
  std::string ModuleType;
  std::string Version;
  std::string EntryPoint;
  std::string Depex;  // the [Depex] section's entries joined by spaces; empty without one
  std::vector<std::string> Protocols;
  std::vector<std::string> Guids;
};

// Throws InputError naming the file (and line) of a missing or malformed define.
ModuleInf ReadModuleInf(const std::string &Path);

// The module's depex as opcodes; names resolved from the package's headers.
// Throws InputError for a name the INF does not list or the package does not know.
Bytes CompileModuleDepex(const ModuleInf &Module);

// The FFS file type of a module type: DRIVER (0x07) for DXE_DRIVER and
// UEFI_DRIVER; throws InputError for the others.
uint8_t FileTypeOfModule(const ModuleInf &Module);

}  // namespace fw
