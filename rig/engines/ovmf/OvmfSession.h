// The sessions of one boot on OVMF (OvmfBoot.cpp) and the boot of the
// harness path that resumes a saved machine (OvmfResume.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "OvmfBoot.h"
#include "StateCache.h"
#include "support/ScratchDir.h"

namespace ovmf {

using SessionClock = std::chrono::steady_clock;

// What a session is for, and when it gives up.
struct SessionPlan {
  enum class Kind {
    FromReset,  // the whole boot
    ToSave,     // from reset to the harness waiting for its input, then Save
    Resumed,    // State loaded, then the boot from the harness on
  } Is = Kind::FromReset;
  SessionClock::time_point Deadline;  // the boot's end
  const SavedState *State = nullptr;
  std::function<void(QemuSession &)> Save;
};

struct SessionEnd {
  bool Saved = false;                     // ToSave: the harness waited and Save ran
  std::optional<std::string> NotLoaded;   // Resumed: why the state did not bring the harness back
};

// A session started, run and ended, what it did in Out (a fresh result); one
// whose gdb stub lost its port to another program is tried again.
SessionEnd BootSessions(const QemuOptions &Options, const OvmfBootRequest &Request, sim::Machine &Machine,
                        const SessionPlan &Plan, OvmfBootResult &Out);

// The harness path with a folder of saved states: the state of this machine
// resumed, made first when there is none or it will not load.
OvmfBootResult BootFromState(const QemuOptions &Options, const OvmfBootRequest &Request, sim::Machine &Machine,
                             const support::ScratchDir &Dir);

}  // namespace ovmf
