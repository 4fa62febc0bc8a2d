// Symbols of one loaded driver instance: the module data the report reads
// (the window table) and the notify functions it names. A host module gives
// them itself; a PE image through the link map its build wrote beside it
// (the image's SymbolMap). Where an instruction is in the source comes from
// the debug information (the host module's own, the image's debug copy
// IMAGE.efi.debug), read by llvm-symbolizer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "sim/Engine.h"

namespace dxesim {

// The innermost source function at an instruction, inlined frames included,
// so that it names the same function whatever a compiler inlined.
struct SourcePlace {
  std::string Function;
  std::string File;  // relative to the source tree where it lies inside it
  unsigned Line = 0;
};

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
  // Where an address of this instance's code is in the source; empty without
  // debug information or llvm-symbolizer.
  std::optional<SourcePlace> Source(uint64_t Address) const;

 private:
  sim::LoadedImage Image;
  void *Handle = nullptr;               // a host module: the instance
  std::map<std::string, uint32_t> Map;  // a PE image: name -> RVA
};

}  // namespace dxesim
