// An image whose entry never returns: a boot that starts it runs until its
// timeout.
#include "uefi/UefiSpec.h"

extern "C" EFI_STATUS EFIAPI SpinningImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  for (;;) __asm__ volatile("pause");
}
