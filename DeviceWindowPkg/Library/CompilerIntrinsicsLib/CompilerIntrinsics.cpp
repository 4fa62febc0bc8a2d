// Memory routines the compiler may emit calls to in a freestanding image.
#include <stddef.h>

#include "Library/BaseMemoryLib.h"

extern "C" {

// The copies and the fill are BaseMemoryLib's string-instruction bodies.
void *memcpy(void *Destination, const void *Source, size_t Count) { return CopyMem(Destination, Source, Count); }

void *memmove(void *Destination, const void *Source, size_t Count) { return CopyMem(Destination, Source, Count); }

void *memset(void *Destination, int Value, size_t Count) { return SetMem(Destination, Count, (UINT8)Value); }

int memcmp(const void *A, const void *B, size_t Count) {
  const unsigned char *X = (const unsigned char *)A;
  const unsigned char *Y = (const unsigned char *)B;
  for (size_t Index = 0; Index < Count; Index++) {
    if (X[Index] != Y[Index]) {
      return X[Index] < Y[Index] ? -1 : 1;
    }
  }
  return 0;
}

}  // extern "C"
