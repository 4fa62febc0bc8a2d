// Scenario tests run with the same expectations on every engine of the table
// that runs the driver on the simulated platform: the host module and the
// shipped image in the emulator. The parameter is the engine
// a test boots; each test passes it on explicitly (Factory()), and its name
// ends the test's name. A further dimension is a further field of
// EngineParam, named in Name() and listed in AllEngineParams().
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engines/Engines.h"
#include "sim/Platform.h"

struct EngineParam {
  engines::EngineId Engine;
  // The core hands freed pool and closed events' handles out again, as a real
  // DXE core does (the platform's own default is never to).
  bool ReuseFreedMemory = false;

  std::string Name() const {
    return std::string(engines::EngineFor(Engine).Label) + (ReuseFreedMemory ? "ReusingFreedMemory" : "");
  }
  sim::EngineFactory Factory() const {
    sim::EngineFactory Engine = engines::EngineFor(this->Engine).PlatformEngine({});
    if (!ReuseFreedMemory) return Engine;
    return [Engine](sim::Platform &P) {
      P.SetReuseFreedMemory(true);
      return Engine(P);
    };
  }
};

inline void PrintTo(const EngineParam &Param, std::ostream *Out) { *Out << Param.Name(); }

// Every engine of the table that runs the driver on the simulated platform,
// then each of them again with the core reusing freed memory.
inline std::vector<EngineParam> AllEngineParams() {
  std::vector<EngineParam> Params;
  for (bool Reuse : {false, true}) {
    for (const engines::EngineInfo &Engine : engines::AllEngines()) {
      if (Engine.PlatformEngine != nullptr) Params.push_back({Engine.Id, Reuse});
    }
  }
  return Params;
}

#define DWDXE_ON_BOTH_ENGINES(Suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::ValuesIn(AllEngineParams()),      \
                           [](const ::testing::TestParamInfo<EngineParam> &Info) { return Info.param.Name(); })

// A fixture for scenario suites that run once per engine.
struct OnBothEngines : ::testing::TestWithParam<EngineParam> {
  sim::EngineFactory Factory() const { return GetParam().Factory(); }
};
