// BaseMemoryLib's copy and fill on x86-64: one repeated string instruction
// each (the direction flag is clear at every call, as the calling convention
// keeps it). An overlapping copy to a higher address runs backwards.
#include "Library/BaseMemoryLib.h"

extern "C" {

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  UINT8 *Destination = (UINT8 *)DestinationBuffer;
  const UINT8 *Source = (const UINT8 *)SourceBuffer;
  if (Destination > Source && Destination < Source + Length) {
    Destination += Length - 1;
    Source += Length - 1;
    __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  } else {
    __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Length) : : "memory");
  }
  return DestinationBuffer;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  UINT8 *Destination = (UINT8 *)Buffer;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Length) : "a"(Value) : "memory");
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return SetMem(Buffer, Length, 0); }

}  // extern "C"
