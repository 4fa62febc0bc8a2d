// Symbols of one loaded driver instance: the module data the report reads
// (the window table) and the notify functions it names. A host module gives
// them itself; a PE image through the link map its build wrote beside it
// (the image's SymbolMap).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/Engine.h"

namespace dxesim {

class DriverSymbols {
 public:
  explicit DriverSymbols(const sim::LoadedImage &Image);
  ~DriverSymbols();
  DriverSymbols(const DriverSymbols &) = delete;
  DriverSymbols &operator=(const DriverSymbols &) = delete;

  bool Available() const { return Handle != nullptr || !Map.empty(); }
  // The address of a symbol of this instance, 0 when it has none.
  uint64_t Find(const char *Name) const;
  // Where an address of this instance's code is: "Function+0x1F" after the
  // nearest symbol at or below it; empty where none is known.
  std::string Describe(uint64_t Address) const;

 private:
  sim::LoadedImage Image;
  void *Handle = nullptr;               // a host module: the instance
  std::map<std::string, uint32_t> Map;  // a PE image: name -> RVA
};

}  // namespace dxesim
