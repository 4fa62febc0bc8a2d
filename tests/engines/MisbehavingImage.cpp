// A deliberately faulty image for the image engine's shadow memory: each
// routine makes one access a real driver must never make (or, for the
// control, one it may). Tests call the routines by name after the entry.
#include "uefi/UefiSpec.h"

namespace {

volatile UINT8 *Allocate(EFI_SYSTEM_TABLE *SystemTable, UINTN Size) {
  VOID *Buffer = nullptr;
  if (SystemTable->BootServices->AllocatePool(EfiBootServicesData, Size, &Buffer) != EFI_SUCCESS) return nullptr;
  return static_cast<volatile UINT8 *>(Buffer);
}

}  // namespace

extern "C" {

UINT64 EFIAPI WriteAndReadLastByte(EFI_SYSTEM_TABLE *SystemTable) {
  volatile UINT8 *Buffer = Allocate(SystemTable, 16);
  Buffer[15] = 0x5A;
  return Buffer[15];
}

UINT64 EFIAPI ReadAfterFree(EFI_SYSTEM_TABLE *SystemTable) {
  volatile UINT8 *Buffer = Allocate(SystemTable, 16);
  SystemTable->BootServices->FreePool(const_cast<UINT8 *>(Buffer));
  return Buffer[4];
}

UINT64 EFIAPI WritePastTheEnd(EFI_SYSTEM_TABLE *SystemTable) {
  volatile UINT8 *Buffer = Allocate(SystemTable, 16);
  Buffer[16] = 1;
  return 0;
}

UINT64 EFIAPI ReadBeforeTheStart(EFI_SYSTEM_TABLE *SystemTable) { return Allocate(SystemTable, 16)[-1]; }

UINT64 EFIAPI ReadByteAt(UINT64 Address) { return *reinterpret_cast<volatile UINT8 *>(Address); }

EFI_STATUS EFIAPI MisbehavingImageEntry(EFI_HANDLE, EFI_SYSTEM_TABLE *) {
  // Referenced here so that the linker keeps every routine the tests call.
  static void *const volatile Routines[] = {reinterpret_cast<void *>(&WriteAndReadLastByte),
                                            reinterpret_cast<void *>(&ReadAfterFree),
                                            reinterpret_cast<void *>(&WritePastTheEnd),
                                            reinterpret_cast<void *>(&ReadBeforeTheStart),
                                            reinterpret_cast<void *>(&ReadByteAt)};
  return Routines[0] != nullptr ? EFI_SUCCESS : EFI_LOAD_ERROR;
}

}  // extern "C"
