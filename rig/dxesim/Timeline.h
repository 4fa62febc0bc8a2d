// The platform's side of a boot, in the scenario's order: images loaded,
// ready-to-lock installed, ready-to-boot signalled. Stops once the machine
// has stopped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Scenario.h"
#include "sim/Platform.h"

namespace dxesim {

struct StepOutcome {
  std::string Action;  // "load driver", "load s3_library_only", "install ready_to_lock", "signal ready_to_boot"
  bool Ran = false;    // false once the machine had stopped before the step
  std::optional<sim::EntryResult> Entry;  // loads
  size_t FirstCall = 0, EndCall = 0;      // the platform calls made during the step
  size_t FirstMessage = 0, EndMessage = 0;
  std::optional<uint32_t> StoppedWith;    // the machine stopped during this step
  bool DriverFaulted = false;             // the driver faulted during this step
};

std::vector<StepOutcome> RunTimeline(const std::vector<TimelineStep> &Steps, sim::Platform &P);

}  // namespace dxesim
