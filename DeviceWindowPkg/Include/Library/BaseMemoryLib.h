// BaseMemoryLib: memory copy, fill and comparison.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
/** Copies Length bytes; the buffers may overlap. @return  DestinationBuffer. **/
VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

/** Fills Length bytes with Value. @return  Buffer. **/
VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value);

/** Fills Length bytes with 0. @return  Buffer. **/
VOID *ZeroMem(VOID *Buffer, UINTN Length);

/** @return  0 when the Length bytes are equal, else the difference of the first differing pair. **/
INTN CompareMem(const VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length);

/** @retval TRUE  The GUIDs are equal. @retval FALSE  They differ. **/
BOOLEAN CompareGuid(const EFI_GUID *Guid1, const EFI_GUID *Guid2);
}
