// What the firmware holds, written to the debug console for the rig's report:
// the GCD memory map, the heap buffer list walked through its protocol, the
// S3 save library's PCDs, record and table, and each driver load's window
// table read from its module data.
#pragma once

#include "HarnessOutput.h"
#include "Input.h"

namespace harness {

struct LoadedDriver {
  EFI_HANDLE Handle;
  UINT64 Base;
  bool Driver;  // the whole driver, not the image with the S3 save library only
  bool Loaded;  // the core keeps it: its entry has not failed (or has not returned)
};

// The GCD memory map: a "gcd-map" record, then a "gcd" record per descriptor.
void ReportGcdMap(out::GcdPhase Phase);
void ReportState(const Input &In, const LoadedDriver *Loads, UINTN LoadCount);

}  // namespace harness
