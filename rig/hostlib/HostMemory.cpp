// The host back end of BaseMemoryLib's copy and fill: byte loops compiled
// into the module, so that an access through a bad pointer faults inside the
// driver's own code, where the platform attributes it to the driver. Each
// routine is its own loop, as each X64 routine is its own instruction, and
// the stores are volatile so that no compiler turns a loop into a call of the
// C library: a fault is then the routine's on every engine and with every
// host compiler.
#include "Library/BaseMemoryLib.h"

extern "C" {

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  volatile UINT8 *Destination = (volatile UINT8 *)DestinationBuffer;
  const UINT8 *Source = (const UINT8 *)SourceBuffer;
  if (DestinationBuffer == SourceBuffer || Length == 0) {
    return DestinationBuffer;
  }
  if ((const UINT8 *)DestinationBuffer < Source || (const UINT8 *)DestinationBuffer >= Source + Length) {
    for (UINTN Index = 0; Index < Length; Index++) {
      Destination[Index] = Source[Index];
    }
  } else {
    for (UINTN Index = Length; Index > 0; Index--) {
      Destination[Index - 1] = Source[Index - 1];
    }
  }
  return DestinationBuffer;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = Value;
  }
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  volatile UINT8 *Bytes = (volatile UINT8 *)Buffer;
  for (UINTN Index = 0; Index < Length; Index++) {
    Bytes[Index] = 0;
  }
  return Buffer;
}

}  // extern "C"
