// dwdxe-ffs: writes the FFS file of a DXE driver image for the build.
//
//   dwdxe-ffs --pe32 IMAGE.efi -o OUT.ffs [--depex-out OUT.depex] --inf MODULE.inf
//   dwdxe-ffs --pe32 IMAGE.efi -o OUT.ffs [--depex-out OUT.depex] --guid GUID --ui NAME
//             [--version TEXT] [--depex EXPRESSION]
//
// With --inf the file GUID, the UI name (BASE_NAME), the version
// (VERSION_STRING) and the dependency expression ([Depex]) come from the
// module's INF. The output is written whole or not at all. Exit status: 0
// written, 2 bad input (the message names it), 1 the output could not be written.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/Depex.h"
#include "firmware/FirmwareErrors.h"
#include "firmware/FfsWriter.h"
#include "firmware/KnownGuids.h"
#include "firmware/ModuleInf.h"
#include "support/Files.h"

namespace {

struct Arguments {
  std::map<std::string, std::string> Values;
  std::string Value(const std::string &Name) const {
    auto Found = Values.find(Name);
    return Found == Values.end() ? "" : Found->second;
  }
};

Arguments Parse(int Argc, char **Argv) {
  static const char *const kOptions[] = {"--pe32", "-o", "--depex-out", "--inf", "--guid", "--ui", "--version", "--depex"};
  Arguments A;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Name = Argv[Index];
    if (std::find(std::begin(kOptions), std::end(kOptions), Name) == std::end(kOptions)) {
      throw fw::InputError("unknown argument '" + Name + "'");
    }
    if (++Index >= Argc) throw fw::InputError(Name + " needs a value");
    A.Values[Name] = Argv[Index];
  }
  if (A.Value("--pe32").empty() || A.Value("-o").empty()) throw fw::InputError("give --pe32 IMAGE.efi and -o OUT.ffs");
  if (A.Value("--inf").empty() == A.Value("--guid").empty()) throw fw::InputError("give either --inf or --guid (with --ui)");
  return A;
}

fw::Bytes ReadImage(const std::string &Path) {
  std::optional<fw::Bytes> Read = support::ReadFileBytes(Path);
  if (!Read) throw fw::InputError(Path + ": cannot read the image");
  fw::Bytes Data = std::move(*Read);
  if (Data.size() < 2 || Data[0] != 'M' || Data[1] != 'Z') throw fw::InputError(Path + ": not a PE image (no MZ signature)");
  return Data;
}

fw::DriverFile FromInf(const std::string &Path) {
  const fw::ModuleInf M = fw::ReadModuleInf(Path);
  fw::DriverFile F;
  F.Name = M.FileGuid;
  F.Type = fw::FileTypeOfModule(M);
  F.Depex = M.Depex.empty() ? fw::Bytes{} : fw::CompileModuleDepex(M);
  F.UiName = M.BaseName;
  F.Version = M.Version;
  return F;
}

fw::DriverFile FromArguments(const Arguments &A) {
  fw::DriverFile F;
  const std::optional<fw::Guid> Name = fw::Guid::Parse(A.Value("--guid"));
  if (!Name) throw fw::InputError("--guid '" + A.Value("--guid") + "' is not a registry-format GUID");
  if (A.Value("--ui").empty()) throw fw::InputError("--guid goes with --ui NAME");
  F.Name = *Name;
  F.UiName = A.Value("--ui");
  F.Version = A.Value("--version");
  if (!A.Value("--depex").empty()) F.Depex = fw::CompileDepex(A.Value("--depex"), fw::GuidByName);
  return F;
}

void Write(const std::string &Path, fw::ByteView Bytes) {
  if (!support::WriteFileBytes(Path, Bytes)) throw std::runtime_error(Path + ": cannot write the file");
}

}  // namespace

int main(int Argc, char **Argv) {
  try {
    const Arguments A = Parse(Argc, Argv);
    fw::DriverFile F = A.Value("--inf").empty() ? FromArguments(A) : FromInf(A.Value("--inf"));
    F.Pe32 = ReadImage(A.Value("--pe32"));
    Write(A.Value("-o"), fw::MakeDriverFile(F));
    if (!A.Value("--depex-out").empty()) Write(A.Value("--depex-out"), F.Depex);
    return 0;
  } catch (const fw::InputError &E) {
    std::cerr << "dwdxe-ffs: " << E.what() << "\n";
    return 2;
  } catch (const std::exception &E) {
    std::cerr << "dwdxe-ffs: " << E.what() << "\n";
    return 1;
  }
}
