// Scenario tests run on every engine with the same expectations: the host
// module and the shipped image in the emulator. The parameter is the engine
// a test boots; each test passes it on explicitly (Factory()), and its name
// ends the test's name. A further dimension is a further field of
// EngineParam, named in Name() and listed in AllEngineParams().
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engines/image/ImageEngine.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"

enum class EngineKind { Host, Image };

struct EngineParam {
  EngineKind Engine;
  // The core hands freed pool and closed events' handles out again, as a real
  // DXE core does (the platform's own default is never to).
  bool ReuseFreedMemory = false;

  std::string Name() const {
    return std::string(Engine == EngineKind::Host ? "Host" : "Image") + (ReuseFreedMemory ? "ReusingFreedMemory" : "");
  }
  sim::EngineFactory Factory() const {
    sim::EngineFactory Engine = this->Engine == EngineKind::Host ? host::HostEngineFactory() : image::ImageEngineFactory();
    if (!ReuseFreedMemory) return Engine;
    return [Engine](sim::Platform &P) {
      P.SetReuseFreedMemory(true);
      return Engine(P);
    };
  }
};

inline void PrintTo(const EngineParam &Param, std::ostream *Out) { *Out << Param.Name(); }

inline std::vector<EngineParam> AllEngineParams() {
  return {{EngineKind::Host}, {EngineKind::Image}, {EngineKind::Host, true}, {EngineKind::Image, true}};
}

#define DWDXE_ON_BOTH_ENGINES(Suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::ValuesIn(AllEngineParams()),      \
                           [](const ::testing::TestParamInfo<EngineParam> &Info) { return Info.param.Name(); })

// A fixture for scenario suites that run once per engine.
struct OnBothEngines : ::testing::TestWithParam<EngineParam> {
  sim::EngineFactory Factory() const { return GetParam().Factory(); }
};
