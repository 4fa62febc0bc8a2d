// PI CPU architectural protocol (the DXE core's back end for cache attributes
// and the processor's interrupt and exception handlers).
#pragma once

#include "uefi/UefiSpec.h"

// The vector of an interrupt or exception; the x86-64 exceptions by name.
typedef INTN EFI_EXCEPTION_TYPE;
#define EXCEPT_X64_DIVIDE_ERROR 0
#define EXCEPT_X64_DEBUG 1
#define EXCEPT_X64_BREAKPOINT 3
#define EXCEPT_X64_OVERFLOW 4
#define EXCEPT_X64_INVALID_OPCODE 6
#define EXCEPT_X64_GP_FAULT 13
#define EXCEPT_X64_PAGE_FAULT 14

// The processor state an exception handler is given and may change: what it
// leaves here is what the interrupted code resumes with.
struct EFI_SYSTEM_CONTEXT_X64 {
  UINT64 ExceptionData;  // the error code of the exceptions that push one, else 0
  UINT8 FxSaveState[512];
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  UINT64 Cr0, Cr1, Cr2, Cr3, Cr4, Cr8;
  UINT64 Rflags;
  UINT64 Ldtr, Tr;
  UINT64 Gdtr[2], Idtr[2];
  UINT64 Rip;
  UINT64 Gs, Fs, Es, Ds, Cs, Ss;
  UINT64 Rdi, Rsi, Rbp, Rsp, Rbx, Rdx, Rcx, Rax;
  UINT64 R8, R9, R10, R11, R12, R13, R14, R15;
};
static_assert(sizeof(EFI_SYSTEM_CONTEXT_X64) == 856 && offsetof(EFI_SYSTEM_CONTEXT_X64, FxSaveState) == 8 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Dr0) == 520 && offsetof(EFI_SYSTEM_CONTEXT_X64, Cr0) == 568 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Rflags) == 616 && offsetof(EFI_SYSTEM_CONTEXT_X64, Rip) == 672 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Cs) == 712 && offsetof(EFI_SYSTEM_CONTEXT_X64, Rdi) == 728 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, Rsp) == 752 && offsetof(EFI_SYSTEM_CONTEXT_X64, Rax) == 784 &&
                  offsetof(EFI_SYSTEM_CONTEXT_X64, R8) == 792 && offsetof(EFI_SYSTEM_CONTEXT_X64, R15) == 848,
              "EFI_SYSTEM_CONTEXT_X64");

union EFI_SYSTEM_CONTEXT {
  EFI_SYSTEM_CONTEXT_X64 *SystemContextX64;
};

typedef VOID(EFIAPI *EFI_CPU_INTERRUPT_HANDLER)(EFI_EXCEPTION_TYPE InterruptType, EFI_SYSTEM_CONTEXT SystemContext);

struct EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  EFI_STATUS(EFIAPI *RegisterInterruptHandler)(EFI_CPU_ARCH_PROTOCOL *This, EFI_EXCEPTION_TYPE InterruptType,
                                               EFI_CPU_INTERRUPT_HANDLER InterruptHandler);
  VOID *GetTimerValue;
  EFI_STATUS(EFIAPI *SetMemoryAttributes)(EFI_CPU_ARCH_PROTOCOL *This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                          UINT64 Length, UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72 && offsetof(EFI_CPU_ARCH_PROTOCOL, RegisterInterruptHandler) == 40 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, SetMemoryAttributes) == 56 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 64 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, DmaBufferAlignment) == 68,
              "EFI_CPU_ARCH_PROTOCOL");
