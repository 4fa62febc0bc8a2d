// The one place a harness run ends, after the timeline and the report: the
// machine is switched off through QEMU's debug-exit port. Anything that
// should run after the driver's life (an operating system) starts here.
#pragma once

#include "HarnessTimeline.h"

namespace harness {

// Stopped: the driver stopped the machine, after which no operating system boots.
[[noreturn]] void FinishRun(const Input &In, const TimelineResult &Result, bool Stopped);
// Ends the machine at once with a failure the rig reports (Status's low byte).
[[noreturn]] void AbortRun(const char *Why, EFI_STATUS Status);

}  // namespace harness
