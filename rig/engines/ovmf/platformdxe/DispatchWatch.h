// What OVMF's DXE core and boot manager do, watched from inside: every image
// the core loads (LoadedImage notifications, which the core gives after the
// image is relocated and before its entry runs), ours among them held until
// the rig's debugger has set its breakpoints; end of DXE, ready-to-lock and
// ready-to-boot as the boot manager gives them, each recorded as the step of
// the scenario's timeline it stands for. The DSDT is replaced at ready-to-lock,
// when OVMF has installed QEMU's tables.
#pragma once

#include "harness/StateReport.h"

namespace platform {

// Registers the notifications; In stays the platform driver's for the boot.
EFI_STATUS WatchDispatch(const harness::Input &In);

// The loads of our images so far, their Loaded flag as the core has them now.
const harness::LoadedDriver *DispatchedLoads(UINTN *Count);

}  // namespace platform
