#include "DriverFault.h"

namespace sim {

const char *FaultAccessName(FaultAccess Access) {
  switch (Access) {
    case FaultAccess::Read: return "read";
    case FaultAccess::Write: return "write";
    case FaultAccess::Fetch: return "fetch";
    case FaultAccess::Instruction: return "instruction";
    case FaultAccess::Unknown: return "read or write";
  }
  return "read or write";
}

}  // namespace sim
