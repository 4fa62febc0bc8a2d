// MemoryAllocationLib: pool allocation through the recorded boot services.
#pragma once

#include "uefi/UefiSpec.h"

extern "C" {
/** EfiBootServicesData pool. @return  The buffer, or NULL when the allocation failed. **/
VOID *AllocatePool(UINTN AllocationSize);
/** Zeroed EfiBootServicesData pool. @return  The buffer, or NULL when the allocation failed. **/
VOID *AllocateZeroPool(UINTN AllocationSize);
/** EfiRuntimeServicesData pool. @return  The buffer, or NULL when the allocation failed. **/
VOID *AllocateRuntimePool(UINTN AllocationSize);
/** Zeroed EfiRuntimeServicesData pool. @return  The buffer, or NULL when the allocation failed. **/
VOID *AllocateRuntimeZeroPool(UINTN AllocationSize);
/** Frees a pool buffer; the core's answer is not passed on. **/
VOID FreePool(VOID *Buffer);
}
