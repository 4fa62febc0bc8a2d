// How the runner fails: bad input (command line, scenario, a file it names)
// is reported as one message and a distinct exit status; nothing else runs.
#pragma once

#include <stdexcept>
#include <string>

namespace dxesim {

// Exit statuses of the runner.
inline constexpr int kExitCompleted = 0;    // the boot completed / the command succeeded
inline constexpr int kExitInternal = 1;     // the runner itself could not do its work
inline constexpr int kExitBadInput = 2;     // the command line, a scenario or a file was wrong
inline constexpr int kExitMachineStopped = 3;  // the driver stopped the machine (fatal stop)
// aml check: a warning; aml patch: a name was refused or its value cut.
inline constexpr int kExitAmlWarnings = 4;
inline constexpr int kExitDriverFault = 5;  // the driver faulted (a wild access); the boot ended there

// Bad input; the message names what is wrong (a file, a JSON path, an offset).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace dxesim
