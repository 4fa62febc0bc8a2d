// Host back end: the BaseLib processor functions and IoLib on the simulated machine.
#include "HostMachine.h"

#include "Library/BaseLib.h"
#include "Library/IoLib.h"

// Stays NULL until HostMachineBind runs, and the functions below use it unchecked, so binding must
// come first. Only the pointer is kept: the table must outlive every later call.
static const HOST_MACHINE_OPS *mOps = NULL;

extern "C" {

__attribute__((visibility("default"))) void HostMachineBind(const HOST_MACHINE_OPS *Ops) { mOps = Ops; }

UINT32 AsmCpuid(UINT32 Index, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  // One structure carries the inputs in and the results out. The subleaf in Rcx is always zero
  // here, and outputs the caller passes as NULL are skipped.
  HOST_CPUID_REGISTERS Registers = {Index, 0, 0, 0, 0};
  mOps->Cpuid(mOps->Context, &Registers);
  if (Eax != NULL) *Eax = (UINT32)Registers.Rax;
  if (Ebx != NULL) *Ebx = (UINT32)Registers.Rbx;
  if (Ecx != NULL) *Ecx = (UINT32)Registers.Rcx;
  if (Edx != NULL) *Edx = (UINT32)Registers.Rdx;
  return Index;
}

// Unlike AsmCpuid, this passes a full 64-bit RBX and a subleaf in, and returns the low 16 bits of
// RSI.
UINT16 AsmCpuidReadSi(UINT32 Leaf, UINT64 Rbx, UINT32 Ecx) {
  HOST_CPUID_REGISTERS Registers = {Leaf, Rbx, Ecx, 0, 0};
  mOps->Cpuid(mOps->Context, &Registers);
  return (UINT16)Registers.Rsi;
}

UINT64 AsmReadMsr64(UINT32 Index) { return mOps->ReadMsr(mOps->Context, Index); }

UINT64 AsmWriteMsr64(UINT32 Index, UINT64 Value) {
  mOps->WriteMsr(mOps->Context, Index, Value);
  return Value;
}

UINT64 AsmReadTsc(VOID) { return mOps->ReadTsc(mOps->Context); }

VOID CpuPause(VOID) { mOps->Pause(mOps->Context); }

// The port is narrowed to 16 bits, and the width argument counts bits, not bytes.
UINT16 IoRead16(UINTN Port) { return (UINT16)mOps->IoRead(mOps->Context, (uint16_t)Port, 16); }

UINT16 IoWrite16(UINTN Port, UINT16 Value) {
  mOps->IoWrite(mOps->Context, (uint16_t)Port, 16, Value);
  return Value;
}

UINT32 IoRead32(UINTN Port) { return mOps->IoRead(mOps->Context, (uint16_t)Port, 32); }

UINT32 IoWrite32(UINTN Port, UINT32 Value) {
  mOps->IoWrite(mOps->Context, (uint16_t)Port, 32, Value);
  return Value;
}

UINT32 MmioRead32(UINTN Address) { return mOps->MmioRead(mOps->Context, Address, 32); }

UINT32 MmioWrite32(UINTN Address, UINT32 Value) {
  mOps->MmioWrite(mOps->Context, Address, 32, Value);
  return Value;
}

}  // extern "C"
