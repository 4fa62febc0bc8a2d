// BaseMemoryLib's copy and fill on x86-64: the compiler intrinsics' single
// repeated string instructions (CompilerIntrinsicsLib).
#include <stddef.h>

#include "Library/BaseMemoryLib.h"

extern "C" {

void *memmove(void *Destination, const void *Source, size_t Count);
void *memset(void *Destination, int Value, size_t Count);

VOID *CopyMem(VOID *DestinationBuffer, const VOID *SourceBuffer, UINTN Length) {
  return memmove(DestinationBuffer, SourceBuffer, Length);
}

VOID *SetMem(VOID *Buffer, UINTN Length, UINT8 Value) { return memset(Buffer, Value, Length); }

VOID *ZeroMem(VOID *Buffer, UINTN Length) { return memset(Buffer, 0, Length); }

}  // extern "C"
