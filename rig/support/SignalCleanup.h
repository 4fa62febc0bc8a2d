// What a program of the rig leaves behind when SIGINT, SIGTERM or SIGHUP ends
// it: nothing. Every child process (ChildProcess) and scratch folder
// (ScratchDir) registers itself here for as long as it lives; once a program
// has called EndCleanlyOnSignals, such a signal ends each registered child's
// process group (SIGTERM, SIGKILL after a grace of 2 s), removes each
// registered folder with all it holds, and then ends the program by that same
// signal, as if it had not been caught. The handler uses only
// async-signal-safe calls, so it works wherever the signal lands.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace support {

// Installs the handlers (a signal the program ignores stays ignored).
void EndCleanlyOnSignals();

// The registry; each Register returns a slot for Unregister, -1 when every
// slot is taken (what is not registered is still ended or removed on the
// normal paths). Path must stay valid while registered.
int RegisterChildGroup(pid_t Group);
void UnregisterChildGroup(int Slot);
int RegisterScratchFolder(const char *Path);
void UnregisterScratchFolder(int Slot);

// Holds the handled signals back while alive, so that a child started or a
// folder made under it is registered before a signal can end the program.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld &) = delete;
  SignalsHeld &operator=(const SignalsHeld &) = delete;
  // The mask in force before: a child restores it before it runs its program.
  const sigset_t &Before() const { return Before_; }

 private:
  sigset_t Before_;
};

}  // namespace support
