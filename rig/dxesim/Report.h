// The report of one boot: gathered from the platform after the timeline has
// run, as one JSON document (what --json prints), and rendered as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

// The boot record from the platform (the host and image engines), and its JSON.
report::BootRecord RecordPlatformBoot(sim::Platform &P, const ReportInputs &In);
nlohmann::ordered_json CollectReport(sim::Platform &P, const ReportInputs &In);
std::string RenderReportText(const nlohmann::ordered_json &Report);
// One value of the report as text: a string as it is, null as "-", else its JSON.
std::string ReportValueText(const nlohmann::ordered_json &Value);

// The DSDT's bytes as the platform holds them now (empty without a DSDT).
std::vector<uint8_t> CurrentDsdt(const InstalledTables &Tables);

}  // namespace dxesim
