// BaseMemoryLib: memory copy, fill and comparison.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);
VOID *ZeroMem(VOID *Buffer, UINTN Length);
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
}
