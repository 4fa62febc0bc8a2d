// The scenario's timeline on real firmware: the images loaded from QEMU's
// fw_cfg and started (each load announced on the debug console, and held until the
// rig's debugger has set its breakpoints), ready-to-lock, ready-to-boot
// signalled.
#pragma once

#include "FwCfg.h"
#include "StateReport.h"

namespace harness {

struct Images {
  FileBytes Driver;
  FileBytes S3LibraryOnly;
};

struct TimelineResult {
  static constexpr UINTN kMaxLoads = harness::kMaxLoads;
  LoadedDriver Loads[kMaxLoads];
  UINTN LoadCount = 0;
};

void RunTimeline(const Input &In, const Images &Files, TimelineResult *Out);

}  // namespace harness
