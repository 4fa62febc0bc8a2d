// MemoryAllocationLib: pool allocation through the recorded boot services.
#pragma once

#include "uefi/UefiSpec.h"

extern "C" {
VOID *AllocatePool(UINTN AllocationSize);           // EfiBootServicesData
VOID *AllocateZeroPool(UINTN AllocationSize);       // EfiBootServicesData, zeroed
VOID *AllocateRuntimePool(UINTN AllocationSize);    // EfiRuntimeServicesData
VOID *AllocateRuntimeZeroPool(UINTN AllocationSize); // EfiRuntimeServicesData, zeroed
VOID FreePool(VOID *Buffer);
}
