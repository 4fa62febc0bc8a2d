// The host engine: runs a host-built module of the driver. Every load opens a
// fresh private copy of the module, so each image gets its own module data.
#pragma once

#include <memory>
#include <vector>

#include "Engine.h"
#include "Platform.h"

struct HOST_MACHINE_OPS;

namespace sim {

std::unique_ptr<Engine> MakeHostEngine(Platform &P, HostModulePaths Paths);

// The machine operations a host module is bound to, for the platform's
// machine (used by tests that link driver routines into the test itself).
const HOST_MACHINE_OPS *HostMachineOpsFor(Platform &P);

}  // namespace sim
