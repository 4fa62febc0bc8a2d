// The x86-64 copy and fill as single repeated string instructions, for
// BaseMemoryLib and the compiler intrinsics alike. The direction flag is
// clear at every call, as the calling convention keeps it; an overlapping
// move to a higher address runs backwards. The helpers carry no debug
// information of their own: their instruction belongs, for a debugger and a
// fault report, to the routine that issues it (CopyMem, ZeroMem, memset...).
#pragma once

#include "uefi/UefiBaseType.h"

__attribute__((nodebug)) inline VOID RepMoveBytes(VOID *Destination, const VOID *Source, UINTN Count) {
  UINT8 *To = (UINT8 *)Destination;
  const UINT8 *From = (const UINT8 *)Source;
  if (To > From && To < From + Count) {
    To += Count - 1;
    From += Count - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
  } else {
    __asm__ __volatile__("rep movsb" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
  }
}

__attribute__((nodebug)) inline VOID RepStoreBytes(VOID *Destination, UINT8 Value, UINTN Count) {
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
}
