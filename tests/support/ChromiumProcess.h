// Headless Chromium for the page tests, owned as a process group: started
// with a fresh scratch --user-data-dir and the DevTools protocol on a pipe
// (its fds 3 and 4), no network (every host name fails to resolve and every
// request goes to a refused proxy). (Its crash handler daemons leave the
// group; they end by themselves with the browser.)
// Destroying the object ends the whole group (SIGTERM, SIGKILL after a
// grace) and removes the profile; a watchdog process does the same if this
// process dies without destroying it (a signal, SIGKILL included).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/ScratchDir.h"

namespace dwtest {

// DWDXE_CHROMIUM when it is set, else chromium on PATH; none when neither.
std::optional<std::filesystem::path> FindChromium();

class ChromiumProcess {
 public:
  // Throws support::RunnerError when it cannot start.
  explicit ChromiumProcess(const std::filesystem::path &Binary);
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess &) = delete;
  ChromiumProcess &operator=(const ChromiumProcess &) = delete;

  // One DevTools protocol message (without its NUL terminator).
  void Send(const std::string &Message);
  // The next message; none when Timeout passed or the browser closed the pipe.
  std::optional<std::string> Receive(std::chrono::milliseconds Timeout);
  // What the browser wrote on its standard error (for a failure message).
  std::string Errors() const;
  pid_t Group() const { return Pid_; }
  const std::filesystem::path &Profile() const { return Profile_; }

 private:
  void StartWatchdog();
  void EndGroup();

  support::ScratchDir Scratch_{"dwdxe-chromium"};
  std::filesystem::path Profile_;
  pid_t Pid_ = -1, Watchdog_ = -1;
  int ToBrowser_ = -1, FromBrowser_ = -1, WatchdogPipe_ = -1;
  std::string Pending_;
};

}  // namespace dwtest
