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
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 AsmReadMsr64(UINT32 Index);
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value);
UINT64 AsmReadTsc(VOID);
VOID CpuPause(VOID);

// CPUID with EAX = Leaf, RBX = Rbx, ECX = Ecx and SI = 0; returns SI as the
// instruction left it. RFLAGS, RBX, RCX, RDX and RSI are preserved otherwise.
UINT16 AsmCpuidReadSi(UINT32 Leaf, UINT64 Rbx, UINT32 Ecx);

// TRUE when CPUID_EXTENDED_CPU_SIG answers EAX with Signature under
// PROCESSOR_SIGNATURE_MASK and EBX with Ebx under EbxMask (0 and 0: any EBX).
// One CPUID per call.
BOOLEAN IsProcessorSignature(UINT32 Signature, UINT32 EbxMask, UINT32 Ebx);

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead);
LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);

// The 8-bit sum of Length bytes, and the byte that added to them makes the
// sum zero.
UINT8 CalculateSum8(const UINT8 *Buffer, UINTN Length);
UINT8 CalculateCheckSum8(const UINT8 *Buffer, UINTN Length);
}

// Reads and writes of a value at an address its type need not be aligned for
// (table fields, HOB fields, records in a byte buffer). Each compiles to one
// load or store. A write returns the value written.
typedef UINT16 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT16;
typedef UINT32 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT32;
typedef UINT64 __attribute__((aligned(1), may_alias)) DW_UNALIGNED_UINT64;

inline UINT16 ReadUnaligned16(const UINT16 *Buffer) { return *(const DW_UNALIGNED_UINT16 *)Buffer; }
inline UINT32 ReadUnaligned32(const UINT32 *Buffer) { return *(const DW_UNALIGNED_UINT32 *)Buffer; }
inline UINT64 ReadUnaligned64(const UINT64 *Buffer) { return *(const DW_UNALIGNED_UINT64 *)Buffer; }

inline UINT16 WriteUnaligned16(UINT16 *Buffer, UINT16 Value) {
  *(DW_UNALIGNED_UINT16 *)Buffer = Value;
  return Value;
}
inline UINT32 WriteUnaligned32(UINT32 *Buffer, UINT32 Value) {
  *(DW_UNALIGNED_UINT32 *)Buffer = Value;
  return Value;
}
inline UINT64 WriteUnaligned64(UINT64 *Buffer, UINT64 Value) {
  *(DW_UNALIGNED_UINT64 *)Buffer = Value;
  return Value;
}
