// Memory routines the compiler may emit calls to in a freestanding image.
#include <stddef.h>

extern "C" {

void *memcpy(void *Destination, const void *Source, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep movsb" : "+D"(Destination), "+S"(Source), "+c"(Count) : : "memory");
  return Result;
}

void *memset(void *Destination, int Value, size_t Count) {
  void *Result = Destination;
  __asm__ __volatile__("rep stosb" : "+D"(Destination), "+c"(Count) : "a"(Value) : "memory");
  return Result;
}

void *memmove(void *Destination, const void *Source, size_t Count) {
  unsigned char *D = (unsigned char *)Destination;
  const unsigned char *S = (const unsigned char *)Source;
  if (D <= S || D >= S + Count) {
    return memcpy(Destination, Source, Count);
  }
  while (Count > 0) {
    Count--;
    D[Count] = S[Count];
  }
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
