// Memory routines the compiler may emit calls to in a freestanding image.
#include <stddef.h>

extern "C" {

// One repeated string instruction each (the direction flag is clear at every
// call, as the calling convention keeps it); an overlapping move to a higher
// address runs backwards. BaseMemoryLib's copy and fill on x86-64 are these.
void *memcpy(void *Destination, const void *Source, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, size_t Count) {
  unsigned char *To = (unsigned char *)Destination;
  const unsigned char *From = (const unsigned char *)Source;
  if (To <= From || To >= From + Count) {
    return memcpy(Destination, Source, Count);
  }
  To += Count - 1;
  From += Count - 1;
  __asm__ __volatile__("std\n\trep movsb\n\tcld" : "+D"(To), "+S"(From), "+c"(Count) : : "memory");
  return Destination;
}

void *memset(void *Destination, int Value, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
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
