// BaseLib: processor instructions, doubly linked lists and byte sums.
// The processor functions have two back ends chosen at link time: real
// instructions in the shipped image, the simulated machine in a host module.
#pragma once

#include "uefi/UefiBaseType.h"

extern "C" {
UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx);
UINT64 AsmReadMsr64(UINT32 Index);
UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value);
UINT64 AsmReadTsc(VOID);
VOID CpuPause(VOID);

// CPUID with EAX = Leaf, RBX = Rbx, ECX = Ecx and SI = 0; returns SI as the
// instruction left it. RFLAGS, RBX, RCX, RDX and RSI are preserved otherwise.
UINT16 AsmCpuidReadSi(UINT32 Leaf, UINT64 Rbx, UINT32 Ecx);

LIST_ENTRY *InitializeListHead(LIST_ENTRY *ListHead);
LIST_ENTRY *InsertTailList(LIST_ENTRY *ListHead, LIST_ENTRY *Entry);

// The 8-bit sum of Length bytes, and the byte that added to them makes the
// sum zero.
UINT8 CalculateSum8(const UINT8 *Buffer, UINTN Length);
UINT8 CalculateCheckSum8(const UINT8 *Buffer, UINTN Length);
}
