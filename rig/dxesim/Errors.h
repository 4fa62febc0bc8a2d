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
// The ovmf engine: QEMU refused the machine (a firmware file or a memory size
// it does not take), the firmware never started the harness, the boot did not
// end within its time.
inline constexpr int kExitQemuRefused = 6;
inline constexpr int kExitNeverReachedHarness = 7;
inline constexpr int kExitTimedOut = 8;
// --os on the engine that boots it, after a completed boot: the OS disagrees
// with the driver; no OS report was had (the kernel did not start or report).
inline constexpr int kExitOsDisagrees = 9;
inline constexpr int kExitNoOsReport = 10;

// Bad input; the message names what is wrong (a file, a JSON path, an offset).
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Output the runner could not write (a full disk, a file too large): exit
// status 1, the message names the file.
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A boot that could not run at all, with the exit status that says why; the
// message names the cause (QEMU's own words, the time waited).
class BootFailure : public std::runtime_error {
 public:
  BootFailure(int Status, const std::string &Message) : std::runtime_error(Message), Status_(Status) {}
  int Status() const { return Status_; }

 private:
  int Status_;
};

}  // namespace dxesim
