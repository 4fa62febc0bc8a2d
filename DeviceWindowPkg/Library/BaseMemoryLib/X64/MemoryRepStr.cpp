// BaseMemoryLib's copy and fill on x86-64: one repeated string instruction
// each.
#include "Library/BaseMemoryLib.h"
#include "X64/RepString.h"

extern "C" {

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  RepMoveBytes(DestinationBuffer, SourceBuffer, Length);
  return DestinationBuffer;
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) {
  RepStoreBytes(Buffer, Value, Length);
  return Buffer;
}

VOID *ZeroMem(VOID *Buffer, UINTN Length) {
  RepStoreBytes(Buffer, 0, Length);
  return Buffer;
}

}  // extern "C"
