/*
 * Reads the defines, GUID names and dependency expression of a module's INF into a plain struct,
 * which the other functions then turn into depex opcodes and an FFS file type. Reading checks that
 * the required defines are present and the file GUID is well formed. The module type and the depex
 * names are checked only when the later functions run.
 */
#include "ModuleInf.h"

#include <algorithm>

#include "Depex.h"
#include "FirmwareErrors.h"
#include "KnownGuids.h"
#include "MetaFile.h"
#include "Pi.h"

namespace fw {

namespace {

// A define with an empty value counts as missing.
std::string RequiredDefine(const MetaFile &Inf, const char *Name) {
  std::optional<std::string> Value = Inf.Define(Name);
  if (!Value || Value->empty()) throw InputError(Inf.Path + ": [Defines] has no " + Name);
  return *Value;
}

// Keeps what stands before a '|'; without one, find returns npos and substr takes the whole entry.
std::vector<std::string> Names(const MetaFile &Inf, const char *Section) {
  std::vector<std::string> Out;
  for (const MetaEntry &Entry : Inf.Entries(Section)) Out.push_back(Entry.Text.substr(0, Entry.Text.find('|')));
  return Out;
}

bool Listed(const std::vector<std::string> &List, std::string_view Name) {
  return std::find(List.begin(), List.end(), Name) != List.end();
}

}  // namespace

ModuleInf ReadModuleInf(const std::string &Path) {
  const MetaFile Inf = ReadMetaFile(Path);
  ModuleInf M;
  M.Path = Path;
  M.BaseName = RequiredDefine(Inf, "BASE_NAME");
  const std::string FileGuid = RequiredDefine(Inf, "FILE_GUID");
  std::optional<Guid> G = Guid::Parse(FileGuid);
  if (!G) throw InputError(Path + ": FILE_GUID '" + FileGuid + "' is not a registry-format GUID");
  M.FileGuid = *G;
  M.ModuleType = RequiredDefine(Inf, "MODULE_TYPE");
  M.Version = Inf.Define("VERSION_STRING").value_or("");
  M.EntryPoint = Inf.Define("ENTRY_POINT").value_or("");
  // The space keeps the last word of one line from running into the first of the next.
  for (const MetaEntry &Entry : Inf.Entries("Depex")) M.Depex += (M.Depex.empty() ? "" : " ") + Entry.Text;
  M.Protocols = Names(Inf, "Protocols");
  M.Guids = Names(Inf, "Guids");
  return M;
}

Bytes CompileModuleDepex(const ModuleInf &Module) {
  // A name the INF does not list throws here, even if the table knows it; a listed but unknown
  // name returns empty and is left to CompileDepex.
  const GuidResolver Resolve = [&](std::string_view Name) -> std::optional<Guid> {
    if (!Listed(Module.Protocols, Name) && !Listed(Module.Guids, Name)) {
      throw InputError(std::string(Name) + " is listed in neither [Protocols] nor [Guids]");
    }
    return GuidByName(Name);
  };
  try {
    return CompileDepex(Module.Depex, Resolve);
  } catch (const InputError &Error) {
    // Adds the INF's path, which neither the resolver nor CompileDepex has been given.
    throw InputError(Module.Path + ": [Depex]: " + Error.what());
  }
}

uint8_t FileTypeOfModule(const ModuleInf &Module) {
  if (Module.ModuleType == "DXE_DRIVER" || Module.ModuleType == "UEFI_DRIVER") return pi::kFileTypeDriver;
  throw InputError(Module.Path + ": MODULE_TYPE " + Module.ModuleType + " is not a DXE_DRIVER or UEFI_DRIVER");
}

}  // namespace fw
