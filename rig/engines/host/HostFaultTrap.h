// Contains faults of host driver code. A SIGSEGV or SIGBUS raised by an
// instruction of a loaded driver module, or a processor exception the kernel
// reports as SIGILL, SIGFPE or SIGTRAP, ends the innermost call into the
// driver with a DriverFault instead of ending the process; every other fault
// goes on to the handler that was there before (the sanitizer's, or the
// default action). Unlike the image engine, the host engine delivers no
// exception to a handler the image registered with the CPU protocol: the
// driver code runs natively, where the exception is the host kernel's.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "sim/DriverFault.h"

namespace host {

class HostFaultTrap {
 public:
  HostFaultTrap();
  ~HostFaultTrap();
  HostFaultTrap(const HostFaultTrap &) = delete;
  HostFaultTrap &operator=(const HostFaultTrap &) = delete;

  // Code of a loaded driver module.
  void AddModule(uint64_t Base, uint64_t Size);
  // Calls an MS x64 function of a module with four arguments; a fault of
  // driver code inside it (nested calls excluded) throws DriverFault.
  uint64_t Call(uint64_t Function, const uint64_t (&Args)[4]);

  // The fault handler's side (async-signal-safe).
  bool InModule(uint64_t Address) const;
  bool Armed() const { return !Jumps.empty(); }
  // Pc: the faulting instruction, where the fault names the driver's call of
  // a routine; Exception: a processor exception of that vector.
  [[noreturn]] void Escape(const sim::DriverFault &Fault, uint64_t Pc, bool Exception = false, uint64_t Vector = 0);

 private:
  struct Range {
    uint64_t Base, End;
  };
  std::vector<Range> Modules;
  std::vector<sigjmp_buf *> Jumps;
  sim::DriverFault Caught;
  uint64_t CaughtPc = 0;
  bool CaughtException = false;
  uint64_t CaughtVector = 0;
  HostFaultTrap *Outer = nullptr;
};

}  // namespace host
