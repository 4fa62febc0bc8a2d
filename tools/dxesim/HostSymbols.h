// Symbols of a driver instance that the host engine loaded: the module data
// the report reads (the window table) and the notify functions it names.
#pragma once

#include <cstdint>
#include <string>

#include "sim/Engine.h"

namespace dxesim {

class HostSymbols {
 public:
  // Image: a load of the host engine (its entry lies inside the module).
  explicit HostSymbols(const sim::LoadedImage &Image);
  ~HostSymbols();
  HostSymbols(const HostSymbols &) = delete;
  HostSymbols &operator=(const HostSymbols &) = delete;

  bool Available() const { return Handle != nullptr; }
  // The address of a symbol of this instance, 0 when it has none.
  uint64_t Find(const char *Name) const;

 private:
  void *Handle = nullptr;
};

}  // namespace dxesim
