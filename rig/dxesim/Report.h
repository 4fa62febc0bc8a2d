// The boot record of a boot on the simulated platform (the host and image
// engines), filled from the platform after the timeline has run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ScenarioApply.h"
#include "report/BootRecord.h"
#include "engines/Engines.h"
#include "Timeline.h"
#include "sim/Gcd.h"
#include "sim/Platform.h"

namespace dxesim {

// What the platform looked like before the first image loaded.
struct BootSnapshot {
  sim::GcdMemoryMap GcdBefore{1, {}};
  std::vector<uint8_t> DsdtBefore;  // the installed DSDT's bytes (table Length)
};

struct ReportInputs {
  const PreparedScenario &Prepared;
  const InstalledTables &Tables;
  const BootSnapshot &Before;
  const std::vector<StepOutcome> &Steps;
  bool Trace = false;
  const engines::EngineInfo &Engine;  // the engine that ran the boot
};

report::BootRecord RecordPlatformBoot(sim::Platform &P, const ReportInputs &In);

// The DSDT's bytes as the platform holds them now (empty without a DSDT).
std::vector<uint8_t> CurrentDsdt(const InstalledTables &Tables);

}  // namespace dxesim
