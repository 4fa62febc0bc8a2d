#include "DriverSymbols.h"

#include <dlfcn.h>

#ifdef DXESIM_HAVE_IMAGE_ENGINE
#include "emu/ImageSymbols.h"
#endif

namespace dxesim {

DriverSymbols::DriverSymbols(const std::string &EngineName, const sim::LoadedImage &Loaded) : Image(Loaded) {
  if (EngineName != "host") {
#ifdef DXESIM_HAVE_IMAGE_ENGINE
    if (auto Symbols = emu::ReadLinkMap(Image.Path + ".map")) Map = std::move(*Symbols);
#endif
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

uint64_t DriverSymbols::Find(const char *Name) const {
  if (Handle != nullptr) return reinterpret_cast<uint64_t>(dlsym(Handle, Name));
  auto It = Map.find(Name);
  if (It == Map.end() || It->second >= Image.Size) return 0;
  return Image.Base + It->second;
}

}  // namespace dxesim
