// The host back end of the processor, port and MMIO library functions: every
// access goes to the simulated machine through an operations table that the
// platform binds into each loaded module instance.
#pragma once

#include <stdint.h>

extern "C" {

struct HOST_CPUID_REGISTERS {
  uint64_t Rax;
  uint64_t Rbx;
  uint64_t Rcx;
  uint64_t Rdx;
  uint64_t Rsi;
};

struct HOST_MACHINE_OPS {
  void *Context;
  void (*Cpuid)(void *Context, HOST_CPUID_REGISTERS *Registers);
  uint64_t (*ReadMsr)(void *Context, uint32_t Index);
  void (*WriteMsr)(void *Context, uint32_t Index, uint64_t Value);
  uint64_t (*ReadTsc)(void *Context);
  void (*Pause)(void *Context);
  uint32_t (*IoRead)(void *Context, uint16_t Port, unsigned Width);
  void (*IoWrite)(void *Context, uint16_t Port, unsigned Width, uint32_t Value);
  uint32_t (*MmioRead)(void *Context, uint64_t Address, unsigned Width);
  void (*MmioWrite)(void *Context, uint64_t Address, unsigned Width, uint32_t Value);
};

// Exported by every host module; called by the platform right after loading.
void HostMachineBind(const HOST_MACHINE_OPS *Ops);
}
