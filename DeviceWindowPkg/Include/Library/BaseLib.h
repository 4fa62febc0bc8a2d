// BaseLib: processor instructions, doubly linked lists and byte sums.
// The processor functions have two back ends chosen at link time: real
// instructions in the shipped image, the simulated machine in a host module.
#pragma once

#include "uefi/UefiBaseType.h"

// CPUID leaf of the extended processor signature (EAX) and feature bits.
#define CPUID_EXTENDED_CPU_SIG 0x80000001u
// The bits of that leaf's EAX that name a processor: family, extended family
// and extended model; the stepping and the model are not looked at.
#define PROCESSOR_SIGNATURE_MASK 0x0FFF0F00u

extern "C" {
/**
  CPUID with EAX = Index (ECX = 0).

  @param[in]  Index               The leaf.
  @param[out] Eax, Ebx, Ecx, Edx  The registers as CPUID left them; each may be NULL.

  @return  Index.
**/
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);

/** RDMSR. @param[in] Index  The MSR. @return  Its value. **/
UINT64 AsmReadMsr64(UINT32 Index);

/** WRMSR. @param[in] Index  The MSR. @param[in] Value  The value. @return  Value. **/
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value);

/** RDTSC. @return  The time-stamp counter. **/
UINT64 AsmReadTsc(VOID);

/** PAUSE, in a spin loop. **/
VOID CpuPause(VOID);

/**
  CPUID with EAX = Leaf, RBX = Rbx, ECX = Ecx and SI = 0. RFLAGS, RBX, RCX,
  RDX and RSI are preserved otherwise.

  @return  SI as the instruction left it.
**/
UINT16 AsmCpuidReadSi(UINT32 Leaf, UINT64 Rbx, UINT32 Ecx);

/**
  The processor signature test: one CPUID of CPUID_EXTENDED_CPU_SIG.

  @param[in] Signature  EAX under PROCESSOR_SIGNATURE_MASK must equal it.
  @param[in] EbxMask    The EBX bits looked at (0: none).
  @param[in] Ebx        Those bits must equal it.

  @retval TRUE   The processor has the signature.
  @retval FALSE  It has another.
**/
BOOLEAN IsProcessorSignature(UINT32 Signature, UINT32 EbxMask, UINT32 Ebx);

/** Makes ListHead an empty list. @return  ListHead. **/
LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead);

/** Links Entry at the tail of the list ListHead heads. @return  ListHead. **/
LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);

/** @return  The 8-bit sum of Length bytes at Buffer. **/
UINT8 CalculateSum8(const UINT8 *Buffer, UINTN Length);

/** @return  The byte that, added to the Length bytes at Buffer, makes their 8-bit sum zero. **/
UINT8 CalculateCheckSum8(const UINT8 *Buffer, UINTN Length);
}

// Reads and writes of a value at an address its type need not be aligned for
// (table fields, HOB fields, records in a byte buffer). Each compiles to one
// load or store. A write returns the value written.
//
// A header's one-line helpers are always inlined, without optimisation too:
// their access is then code of the function that uses them on every build,
// so a fault there is that function's whatever the compiler.
#define DW_HELPER inline __attribute__((always_inline))
typedef UINT16 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT16;
typedef UINT32 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT32;
typedef UINT64 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT64;

DW_HELPER UINT16 ReadUnaligned16(const UINT16 *Buffer) { return *(const DW_UNALIGNED_UINT16 *)Buffer; }
DW_HELPER UINT32 ReadUnaligned32(const UINT32 *Buffer) { return *(const DW_UNALIGNED_UINT32 *)Buffer; }
DW_HELPER UINT64 ReadUnaligned64(const UINT64 *Buffer) { return *(const DW_UNALIGNED_UINT64 *)Buffer; }

DW_HELPER UINT16 WriteUnaligned16(UINT16 *Buffer, UINT16 Value) {
  *(DW_UNALIGNED_UINT16 *)Buffer = Value;
  return Value;
}
DW_HELPER UINT32 WriteUnaligned32(UINT32 *Buffer, UINT32 Value) {
  *(DW_UNALIGNED_UINT32 *)Buffer = Value;
  return Value;
}
DW_HELPER UINT64 WriteUnaligned64(UINT64 *Buffer, UINT64 Value) {
  *(DW_UNALIGNED_UINT64 *)Buffer = Value;
  return Value;
}
