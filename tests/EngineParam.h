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

// The engine of the scenario test now running (the host engine outside one).
inline EngineKind &CurrentEngine() {
  static EngineKind Kind = EngineKind::Host;
  return Kind;
}
inline sim::EngineFactory CurrentFactory() { return FactoryFor(CurrentEngine()); }

// A fixture for scenario suites that run once per engine.
struct OnBothEngines : ::testing::TestWithParam<EngineKind> {
  void SetUp() override { CurrentEngine() = GetParam(); }
  void TearDown() override { CurrentEngine() = EngineKind::Host; }
};
