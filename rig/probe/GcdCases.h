// Shared by the GCD cases: the DXE services table, the scratch space every
// change is made in (space the platform leaves NonExistent, so probing alters
// nothing real), and descriptors described relative to that space.
#pragma once

#include "Probe.h"
#include "uefi/Pi/DxeServices.h"

namespace probe {

DXE_SERVICES *DxeServices();

// Describes an owner or device handle: "null", "probe" (the probe's image
// handle), "probe-device" (the handle the probe made) or "other".
const char *HandleClass(EFI_HANDLE Handle);
EFI_HANDLE ProbeDeviceHandle();

// Where a GCD case may add and allocate: a NonExistent range of the map.
struct Scratch {
  UINT64 Base = 0;   // 0: none found
  UINT64 Limit = 0;  // the end of the map (the first address past it)
};

// "+0x<offset> 0x<length>" of a descriptor relative to Base.
Text &Relative(Text &T, UINT64 Base, UINT64 DescriptorBase, UINT64 Length);

}  // namespace probe
