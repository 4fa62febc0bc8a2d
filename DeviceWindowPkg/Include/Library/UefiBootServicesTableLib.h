// UefiBootServicesTableLib: the image handle, system table and boot services
// recorded for the library code at start-up.
#pragma once

#include "uefi/UefiSpec.h"

extern "C" {
extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
/**
  Records the image handle, the system table and its boot services (NULL
  without a system table) for the library code.

  @retval EFI_SUCCESS  Always.
**/
EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
}
