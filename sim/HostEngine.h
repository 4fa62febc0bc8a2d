// The host engine: runs a host-built module of the driver. Every load opens a
// fresh private copy of the module, so each image gets its own module data.
#pragma once

#include <memory>
#include <vector>

#include "Engine.h"
#include "Platform.h"

namespace sim {

std::unique_ptr<Engine> MakeHostEngine(Platform &P, HostModulePaths Paths);

}  // namespace sim
