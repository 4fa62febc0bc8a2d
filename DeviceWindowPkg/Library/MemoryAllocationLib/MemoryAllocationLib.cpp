// MemoryAllocationLib: pool through the recorded boot services; NULL on failure.
#include "Library/MemoryAllocationLib.h"
#include "Library/BaseMemoryLib.h"
#include "Library/UefiBootServicesTableLib.h"

// Wraps the boot services pool calls: the four public allocators differ only in memory type and
// zeroing, and all end here, so gBS must be set first. An error status becomes NULL.
static VOID *InternalAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize) {
  VOID *Buffer = NULL;
  if (EFI_ERROR(gBS->AllocatePool(PoolType, AllocationSize, &Buffer))) {
    return NULL;
  }
  return Buffer;
}

static VOID *InternalAllocateZeroPool(EFI_MEMORY_TYPE PoolType, UINTN AllocationSize) {
  VOID *Buffer = InternalAllocatePool(PoolType, AllocationSize);
  // A failed allocation is passed on as NULL, with nothing cleared.
  if (Buffer != NULL) {
    ZeroMem(Buffer, AllocationSize);
  }
  return Buffer;
}

extern "C" {

VOID *AllocatePool(UINTN AllocationSize) { return InternalAllocatePool(EfiBootServicesData, AllocationSize); }

VOID *AllocateZeroPool(UINTN AllocationSize) {
  return InternalAllocateZeroPool(EfiBootServicesData, AllocationSize);
}

VOID *AllocateRuntimePool(UINTN AllocationSize) {
  return InternalAllocatePool(EfiRuntimeServicesData, AllocationSize);
}

// Runtime data stays reserved after ExitBootServices, unlike boot services data.
VOID *AllocateRuntimeZeroPool(UINTN AllocationSize) {
  return InternalAllocateZeroPool(EfiRuntimeServicesData, AllocationSize);
}

// The pool type is not needed to free; the status is dropped.
VOID FreePool(VOID *Buffer) { gBS->FreePool(Buffer); }

}  // extern "C"
