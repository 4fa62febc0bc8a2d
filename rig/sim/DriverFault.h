// A fault of driver code: the driver touched memory the platform does not
// give it, or ran what no processor runs. Engines throw it out of the call
// that faulted; the platform ends the boot with it, as a machine stop does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class FaultAccess { Read, Write, Fetch, Instruction, Unknown };

const char *FaultAccessName(FaultAccess Access);
// "processor exception 13 (#GP)": an x86-64 exception vector with its mnemonic.
std::string ExceptionName(uint64_t Vector);

struct DriverFault {
  FaultAccess Access = FaultAccess::Unknown;
  std::optional<uint64_t> Address;  // the memory the access touched, where the engine knows it
  uint64_t Rip = 0;                 // the faulting instruction
  std::string Detail;               // the engine's own account of the fault
};

// A driver fault as the platform recorded it: the phase it ended.
struct DriverFaultRecord {
  DriverFault Fault;
  std::string Phase;      // "entry" or "notify <function>"
  uint64_t Function = 0;  // the image function the phase ran
};

}  // namespace sim
