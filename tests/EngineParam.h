// Scenario tests run on both engines with the same expectations: the host
// module and the shipped image in the emulator.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "emu/ImageEngine.h"
#include "sim/Platform.h"

enum class EngineKind { Host, Image };

inline sim::EngineFactory FactoryFor(EngineKind Kind) {
  return Kind == EngineKind::Host ? sim::HostEngineFactory() : emu::ImageEngineFactory();
}

inline std::string EngineName(const ::testing::TestParamInfo<EngineKind> &Info) {
  return Info.param == EngineKind::Host ? "Host" : "Image";
}

#define DWDXE_ON_BOTH_ENGINES(Suite) \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(EngineKind::Host, EngineKind::Image), EngineName)
