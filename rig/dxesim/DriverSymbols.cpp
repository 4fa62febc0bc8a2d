#include "DriverSymbols.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "SymbolNames.h"
#include "support/ChildProcess.h"
#include "support/LinkMap.h"
#include "support/ScratchDir.h"

namespace dxesim {

DriverSymbols::DriverSymbols(const sim::LoadedImage &Loaded) : Image(Loaded) {
  if (!Image.SymbolMap.empty()) {
    if (auto Symbols = support::ReadLinkMap(Image.SymbolMap)) Map = std::move(*Symbols);
    return;
  }
  Dl_info Info{};
  if (Image.Entry == 0 || dladdr(reinterpret_cast<void *>(Image.Entry), &Info) == 0 || Info.dli_fname == nullptr) {
    return;
  }
  // The module is open already under this name: this only takes a reference
  // to that instance (its private copy's file may be gone).
  Handle = dlopen(Info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
}

DriverSymbols::~DriverSymbols() {
  if (Handle != nullptr) dlclose(Handle);
}

namespace {

std::string WithOffset(const std::string &Name, uint64_t Offset) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "+0x%llX", static_cast<unsigned long long>(Offset));
  return PlainFunctionName(Name) + Text;
}

// The nearest symbol at or below an offset.
template <class Map>
std::string Nearest(const Map &Symbols, uint64_t Offset) {
  auto It = Symbols.upper_bound(Offset);
  if (It == Symbols.begin()) return "";
  --It;
  return WithOffset(It->second, Offset - It->first);
}

// llvm-symbolizer reads a module's debug information in well under a second.
constexpr std::chrono::seconds kSymbolizerTimeout{30};

std::string SymbolizerProgram() {
  const std::string Built = DXESIM_SYMBOLIZER;
  return !Built.empty() && std::filesystem::exists(Built) ? Built : "llvm-symbolizer";
}

std::string InSourceTree(const std::string &File) {
  const std::string Root = std::string(DXESIM_SOURCE_ROOT) + "/";
  return File.rfind(Root, 0) == 0 ? File.substr(Root.size()) : File;
}

bool InHeader(const std::string &File) { return File.size() >= 2 && File.compare(File.size() - 2, 2, ".h") == 0; }

// The source function llvm-symbolizer gives for Address in Binary (an RVA
// for a PE image, an ELF address otherwise): the innermost frame, inlined
// ones included, outside a header. A header's helpers are inlined on every
// build and their code is the using function's: which of the two a compiler
// attributes a folded load to differs, the function does not.
std::optional<SourcePlace> Symbolize(const std::string &Binary, uint64_t Address, bool Image) {
  if (!std::filesystem::is_regular_file(Binary)) return std::nullopt;
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%llX", static_cast<unsigned long long>(Address));
  std::vector<std::string> Argv = {SymbolizerProgram(), "--obj=" + Binary, "--inlining", "--output-style=JSON", Text};
  if (Image) Argv.insert(Argv.begin() + 1, "--relative-address");
  try {
    support::ScratchDir Dir("dxesim-symbolize");
    const support::RunOutput Run = support::RunToEnd(Argv, Dir.Path() / "symbolizer.log", kSymbolizerTimeout);
    const size_t Json = Run.Output.find("[{");  // after any warning on the error stream
    if (Run.Status.Code != 0 || Json == std::string::npos) return std::nullopt;
    const nlohmann::json Frames =
        nlohmann::json::parse(Run.Output.substr(Json, Run.Output.find('\n', Json) - Json)).at(0).at("Symbol");
    for (const nlohmann::json &Frame : Frames) {
      const std::string Function = Frame.value("FunctionName", ""), File = Frame.value("FileName", "");
      if (Function.empty() || Function == "??") return std::nullopt;
      if (InHeader(File) && &Frame != &Frames.back()) continue;
      return SourcePlace{PlainFunctionName(Function), InSourceTree(File), Frame.value("Line", 0u)};
    }
  } catch (const std::exception &) {
    // no symbolizer, no scratch space, or output it does not recognise
  }
  return std::nullopt;
}

}  // namespace

std::optional<SourcePlace> DriverSymbols::Source(uint64_t Address) const {
  if (Address < Image.Base || Address - Image.Base >= Image.Size) return std::nullopt;
  if (Handle == nullptr)
    return Map.empty() ? std::nullopt : Symbolize(Image.Path + ".debug", Address - Image.Base, true);
  Dl_info Info{};
  if (dladdr(reinterpret_cast<void *>(Address), &Info) == 0) return std::nullopt;
  return Symbolize(Image.Path, Address - reinterpret_cast<uint64_t>(Info.dli_fbase), false);
}

std::string DriverSymbols::Describe(uint64_t Address) const {
  if (Address < Image.Base || Address - Image.Base >= Image.Size) return "";
  if (Handle != nullptr) {
    Dl_info Info{};
    if (dladdr(reinterpret_cast<void *>(Address), &Info) == 0) return "";
    return Nearest(ReadElfFunctions(Image.Path), Address - reinterpret_cast<uint64_t>(Info.dli_fbase));
  }
  std::map<uint64_t, std::string> ByRva;
  for (const auto &[Name, Rva] : Map) ByRva.emplace(Rva, Name);
  return Nearest(ByRva, Address - Image.Base);
}

uint64_t DriverSymbols::Find(const char *Name) const {
  if (Handle != nullptr) return reinterpret_cast<uint64_t>(dlsym(Handle, Name));
  auto It = Map.find(Name);
  if (It == Map.end() || It->second >= Image.Size) return 0;
  return Image.Base + It->second;
}

}  // namespace dxesim
