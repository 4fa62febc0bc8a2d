// A program started from an argument vector (never through a shell), with its
// input from /dev/null and its output and errors into files. The object owns
// the process: destroying it ends the process by its own PID (SIGTERM, then
// SIGKILL after a short grace) and reaps it. The child also gets SIGKILL when
// the thread that started it dies, so a killed test leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <chrono>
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

class ChildProcess {
 public:
  // Argv[0] is looked up on PATH. Env entries ("NAME=value") are added to
  // this process's environment. Throws RunnerError when it cannot start.
  ChildProcess(const std::vector<std::string> &Argv, const std::filesystem::path &StdoutPath,
               const std::filesystem::path &StderrPath, const std::vector<std::string> &Env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  pid_t Pid() const { return Pid_; }
  bool Running() const { return !Status_; }

  // Waits up to Timeout for the process to end; empty when it still runs.
  std::optional<ExitStatus> WaitFor(std::chrono::milliseconds Timeout);
  // Ends the process if it still runs (SIGTERM, SIGKILL after Grace) and reaps it.
  ExitStatus Terminate(std::chrono::milliseconds Grace = std::chrono::milliseconds(2000));

 private:
  bool Reap(bool Block);

  pid_t Pid_ = -1;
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
                   std::chrono::milliseconds Timeout, const std::vector<std::string> &Env = {});

// The whole content of a file ("" when it does not exist).
std::string ReadText(const std::filesystem::path &Path);

}  // namespace support
