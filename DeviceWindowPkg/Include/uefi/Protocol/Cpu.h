// PI CPU architectural protocol (the DXE core's back end for cache attributes).
#pragma once

#include "uefi/UefiSpec.h"

struct EFI_CPU_ARCH_PROTOCOL {
  VOID *FlushDataCache;
  VOID *EnableInterrupt;
  VOID *DisableInterrupt;
  VOID *GetInterruptState;
  VOID *Init;
  VOID *RegisterInterruptHandler;
  VOID *GetTimerValue;
  EFI_STATUS(EFIAPI *SetMemoryAttributes)(EFI_CPU_ARCH_PROTOCOL *This, EFI_PHYSICAL_ADDRESS BaseAddress,
                                          UINT64 Length, UINT64 Attributes);
  UINT32 NumberOfTimers;
  UINT32 DmaBufferAlignment;
};
static_assert(sizeof(EFI_CPU_ARCH_PROTOCOL) == 72 && offsetof(EFI_CPU_ARCH_PROTOCOL, SetMemoryAttributes) == 56 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, NumberOfTimers) == 64 &&
                  offsetof(EFI_CPU_ARCH_PROTOCOL, DmaBufferAlignment) == 68,
              "EFI_CPU_ARCH_PROTOCOL");
