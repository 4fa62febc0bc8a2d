// A program started from an argument vector (never through a shell), with its
// input from /dev/null and its output and errors into files, in a process
// group of its own. The object owns the group: destroying it ends the process
// by its own PID, with whatever it started in its group (SIGTERM, then SIGKILL
// after a short grace), and reaps it; whatever the program leaves running in
// its group when it ends is ended then too. The child also gets SIGKILL when
// the thread that started it dies, and a signal that ends the program ends the
// group (SignalCleanup.h), so an interrupted run leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>


namespace support {

// How a process ended: its exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> Code;
  std::optional<int> Signal;
};

// What the child may take of the machine.
struct ChildLimits {
  std::optional<uint64_t> AddressSpace;  // bytes of virtual memory (RLIMIT_AS)
};

class ChildProcess {
 public:
  // Argv[0] is looked up on PATH. Env entries ("NAME=value") are added to
  // this process's environment. Throws RunnerError when it cannot start.
  ChildProcess(const std::vector<std::string> &Argv, const std::filesystem::path &StdoutPath,
               const std::filesystem::path &StderrPath, const std::vector<std::string> &Env = {},
               const ChildLimits &Limits = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t Pid() const { return Pid_; }
  // Whether the process still runs (one that has ended is reaped here).
  bool Running() { return !Reap(false); }

  // Waits up to Timeout for the process to end; empty when it still runs.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds Timeout);
  // Ends the process and its group if it still runs (SIGTERM, SIGKILL after
  // Grace) and reaps it.
  ExitStatus Terminate(std::chrono::milliseconds Grace = std::chrono::milliseconds(2000));

 private:
  bool Reap(bool Block);

  pid_t Pid_ = -1;
  int Slot_ = -1;  // in the signal cleanup's registry
  std::optional<ExitStatus> Status_;
};

// Makes every wait return at once from now on, as if its time had run out,
// so the objects waiting end their processes on the way out. For a signal
// handler of the program (async-signal-safe).
void InterruptWaits();
bool WaitsInterrupted();

// Runs a program to its end with output and errors into one text; throws
// RunnerError when it cannot start or runs past Timeout (it is then ended).
struct RunOutput {
  ExitStatus Status;
  std::string Output;
};
RunOutput RunToEnd(const std::vector<std::string> &Argv, const std::filesystem::path &LogPath,
                   std::chrono::milliseconds Timeout, const std::vector<std::string> &Env = {},
                   const ChildLimits &Limits = {});

}  // namespace support
