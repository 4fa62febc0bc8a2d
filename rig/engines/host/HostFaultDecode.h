// What a processor fault of host driver code touched: the address and the
// kind of access, from the signal's information and the interrupted context.
// Only async-signal-safe work: it runs inside the fault handler.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include "sim/DriverFault.h"

namespace host {

// Fills Access and Address of `Out` (Detail stays as it is).
void DecodeHostFault(const siginfo_t &Info, const ucontext_t &Context, sim::DriverFault &Out);

struct MemoryOperand {
  uint64_t Address;
  sim::FaultAccess Access;  // Unknown for instructions the decoder does not class
  int64_t Displacement;
};

// The memory operand of the instruction at `Code` under the interrupted
// registers, where it has one the decoder knows.
std::optional<MemoryOperand> DecodeMemoryOperand(const uint8_t *Code, const greg_t *Registers);

}  // namespace host
