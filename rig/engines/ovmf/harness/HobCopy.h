// The scenario's HOBs on real firmware: a copy of the firmware's HOB list
// with them added before its end (but for GUID HOBs of a name the firmware's
// list already carries, which are the firmware's own), published under
// EFI_HOB_LIST_GUID while an image starts, the firmware's list put back
// afterwards.
#pragma once

#include "Input.h"

namespace harness {

// Builds the copy; returns a static text on failure, else NULL.
const char *PrepareHobCopy(const Input &In);
EFI_STATUS PublishHobCopy();
EFI_STATUS RestoreHobList();

}  // namespace harness
