// Symbols of one loaded driver instance: the module data the report reads
// (the window table) and the notify functions it names. On the host engine
// they come from the loaded module itself; on the image engine from the link
// map the image build writes beside the image.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/Engine.h"

namespace dxesim {

class DriverSymbols {
 public:
  DriverSymbols(const std::string &EngineName, const sim::LoadedImage &Image);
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
  void *Handle = nullptr;               // host engine: the module instance
  std::map<std::string, uint32_t> Map;  // image engine: name -> RVA
};

}  // namespace dxesim
