#include "DriverSymbols.h"

#include <dlfcn.h>

#include <cstdio>

#include "SymbolNames.h"
#include "support/LinkMap.h"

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

}  // namespace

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
