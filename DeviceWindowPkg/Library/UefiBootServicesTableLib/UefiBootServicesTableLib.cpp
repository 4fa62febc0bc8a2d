// UefiBootServicesTableLib: the tables recorded for the library code.
#include "Library/UefiBootServicesTableLib.h"

extern "C" {

EFI_HANDLE gImageHandle = NULL;
EFI_SYSTEM_TABLE *gST = NULL;
EFI_BOOT_SERVICES *gBS = NULL;

EFI_STATUS UefiBootServicesTableLibConstructor(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  gImageHandle = ImageHandle;
  gST = SystemTable;
  gBS = SystemTable != NULL ? SystemTable->BootServices : NULL;
  return EFI_SUCCESS;
}

}  // extern "C"
