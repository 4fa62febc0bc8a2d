// Starts the operating system after the driver's timeline: the kernel (an EFI
// stub image) is loaded from the ESP the calling application was booted from,
// given its command line as load options, and started. Freestanding.
#pragma once

#include "uefi/UefiSpec.h"

namespace dwos {

// Returns only when the kernel could not be loaded or started (with the
// status of the step that failed); a started kernel takes over the machine.
EFI_STATUS StartOperatingSystem(EFI_HANDLE ParentImage, EFI_BOOT_SERVICES *Bs);

}  // namespace dwos
