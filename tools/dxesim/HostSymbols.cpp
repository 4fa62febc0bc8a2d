#include "HostSymbols.h"

#include <dlfcn.h>

namespace dxesim {

HostSymbols::HostSymbols(const sim::LoadedImage &Image) {
  Dl_info Info{};
  if (Image.Entry == 0 || dladdr(reinterpret_cast<void *>(Image.Entry), &Info) == 0 || Info.dli_fname == nullptr) {
    return;
  }
  // The module is open already under this name: this only takes a reference
  // to that instance (its private copy's file may be gone).
  Handle = dlopen(Info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
}

HostSymbols::~HostSymbols() {
  if (Handle != nullptr) dlclose(Handle);
}

uint64_t HostSymbols::Find(const char *Name) const {
  if (Handle == nullptr) return 0;
  return reinterpret_cast<uint64_t>(dlsym(Handle, Name));
}

}  // namespace dxesim
