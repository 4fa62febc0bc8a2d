// The end of a run, the same from the harness application and from the rig's
// platform driver: what the boot left behind is reported, then the machine
// ends, or the operating system starts from the volume BootedFrom was loaded
// from (the harness, or the boot option OVMF's boot manager started).
#pragma once

#include "StateReport.h"

namespace harness {

// Stopped: the driver stopped the machine, after which no operating system boots.
[[noreturn]] void ReportAndFinish(const Input &In, const LoadedDriver *Loads, UINTN LoadCount, bool Stopped,
                                  EFI_HANDLE BootedFrom);

}  // namespace harness
