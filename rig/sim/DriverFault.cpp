/*
 * Turns fault kinds and exception vectors into the words used in fault reports.
 */
#include "DriverFault.h"

#include <iterator>

namespace sim {

const char *FaultAccessName(FaultAccess Access) {
  switch (Access) {
    case FaultAccess::Read: return "read";
    case FaultAccess::Write: return "write";
    case FaultAccess::Fetch: return "fetch";
    case FaultAccess::Instruction: return "instruction";
    case FaultAccess::Unknown: return "read or write";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn about a new one left out.
  return "read or write";
}

std::string ExceptionName(uint64_t Vector) {
  // The empty names at 9 and 15 keep position equal to vector. They, and vectors from 20 up, print
  // as the bare number.
  static const char *const kNames[] = {"#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD", "#NM", "#DF", "",
                                       "#TS", "#NP", "#SS", "#GP", "#PF", "",    "#MF", "#AC", "#MC", "#XM"};
  const char *Name = Vector < std::size(kNames) ? kNames[Vector] : "";
  return "processor exception " + std::to_string(Vector) + (*Name != '\0' ? std::string(" (") + Name + ")" : "");
}

}  // namespace sim
