// The host engine: runs a host-built module of the driver. Every load opens a
// fresh private copy of the module, so each image gets its own module data.
#pragma once

#include <memory>

#include "sim/Engine.h"
#include "sim/ImagePaths.h"
#include "sim/Platform.h"

struct HOST_MACHINE_OPS;

namespace host {

// Where the host engine finds the host-built modules of the driver.
struct HostModulePaths : sim::ImagePaths {
  static HostModulePaths Default();
};

std::unique_ptr<sim::Engine> MakeHostEngine(sim::Platform &P, HostModulePaths Paths);
sim::EngineFactory HostEngineFactory(HostModulePaths Paths = HostModulePaths::Default());

// The machine operations a host module is bound to, for the platform's
// machine (used by tests that link driver routines into the test itself).
const HOST_MACHINE_OPS *HostMachineOpsFor(sim::Platform &P);

}  // namespace host
