// The one service of the rig's platform driver (--dispatch dxe) that code
// outside it calls: the boot option OVMF's boot manager starts (our reporting
// application) hands over to it, and the platform driver reports what the
// boot left behind, then ends the machine or starts the operating system from
// the boot option's volume. Shared by the two images; freestanding.
#pragma once

#include "uefi/UefiSpec.h"

struct DXESIM_PLATFORM_REPORT_PROTOCOL {
  // Does not return.
  VOID(EFIAPI *Finish)(EFI_HANDLE BootOption);
};

#define DXESIM_PLATFORM_REPORT_PROTOCOL_GUID \
  {0x8c1f2d6e, 0x3b7a, 0x4e95, {0xa0, 0x4d, 0x6f, 0x2e, 0x9b, 0x1c, 0x7d, 0x58}}
