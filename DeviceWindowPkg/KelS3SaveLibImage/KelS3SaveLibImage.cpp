// An image that carries only the S3 save library, as the platform's other
// drivers do: its entry runs the library start-up and nothing else.
#include "Library/UefiBootServicesTableLib.h"
#include "Library/KelS3SaveLib.h"

extern "C" EFI_STATUS EFIAPI KelS3SaveLibImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  UefiBootServicesTableLibConstructor(ImageHandle, SystemTable);
  KelS3SaveLibConstructor();
  return EFI_SUCCESS;
}
