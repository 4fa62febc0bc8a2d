// Memory routines the compiler may emit calls to in a freestanding image.
#include <stddef.h>

#include "X64/RepString.h"

extern "C" {

// The copies and the fill: one repeated string instruction each.
void *memcpy(void *Destination, const void *Source, size_t Count) {
  RepMoveBytes(Destination, Source, Count);
  return Destination;
}

void *memmove(void *Destination, const void *Source, size_t Count) {
  RepMoveBytes(Destination, Source, Count);
  return Destination;
}

void *memset(void *Destination, int Value, size_t Count) {
  RepStoreBytes(Destination, (UINT8)Value, Count);
  return Destination;
}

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
