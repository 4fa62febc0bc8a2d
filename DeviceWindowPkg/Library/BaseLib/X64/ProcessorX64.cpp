// BaseLib processor instructions for the shipped image: real x86-64 instructions.
#include "Library/BaseLib.h"

extern "C" {

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  UINT32 A, B, C, D;
  __asm__ __volatile__("cpuid" : "=a"(A), "=b"(B), "=c"(C), "=d"(D) : "a"(Index), "c"(0));
  if (Eax != NULL) *Eax = A;
  if (Ebx != NULL) *Ebx = B;
  if (Ecx != NULL) *Ecx = C;
  if (Edx != NULL) *Edx = D;
  return Index;
}

UINT64 AsmReadMsr64(UINT32 Index) {
  UINT32 Low, High;
  __asm__ __volatile__("rdmsr" : "=a"(Low), "=d"(High) : "c"(Index));
  return ((UINT64)High << 32) | Low;
}

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  __asm__ __volatile__("wrmsr" : : "c"(Index), "a"((UINT32)Value), "d"((UINT32)(Value >> 32)) : "memory");
  return Value;
}

UINT64 AsmReadTsc(VOID) {
  UINT32 Low, High;
  __asm__ __volatile__("rdtsc" : "=a"(Low), "=d"(High));
  return ((UINT64)High << 32) | Low;
}

VOID CpuPause(VOID) { __asm__ __volatile__("pause" ::: "memory"); }

// Saves RFLAGS, RBX, RCX, RDX and RSI, loads SI = 0, EAX = Leaf, RBX = Rbx and
// ECX = Ecx, executes CPUID and returns SI; everything saved is restored.
UINT16 AsmCpuidReadSi(UINT32 Leaf, UINT64 Rbx, UINT32 Ecx) {
  // Inputs travel in volatile registers that the sequence never writes, so
  // nothing is addressed relative to RSP while the saved registers are pushed.
  register UINT64 LeafRegister __asm__("r8") = Leaf;
  register UINT64 RbxRegister __asm__("r9") = Rbx;
  register UINT64 EcxRegister __asm__("r10") = Ecx;
  UINT64 Result;
  __asm__ __volatile__(
      "pushfq\n\t"
      "pushq %%rbx\n\t"
      "pushq %%rcx\n\t"
      "pushq %%rdx\n\t"
      "pushq %%rsi\n\t"
      "movq %%r9, %%rbx\n\t"
      "movl %%r10d, %%ecx\n\t"
      "movl %%r8d, %%eax\n\t"
      "xorw %%si, %%si\n\t"
      "cpuid\n\t"
      "movzwl %%si, %%eax\n\t"
      "popq %%rsi\n\t"
      "popq %%rdx\n\t"
      "popq %%rcx\n\t"
      "popq %%rbx\n\t"
      "popfq\n\t"
      : "=&a"(Result)
      : "r"(LeafRegister), "r"(RbxRegister), "r"(EcxRegister)
      : "memory", "cc");
  return (UINT16)Result;
}

}  // extern "C"
