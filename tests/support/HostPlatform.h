// A simulated platform on the host engine, whose service slots are host
// functions: for tests that call the platform's services, or driver routines
// linked into the test, directly.
#pragma once

#include <utility>

#include "engines/host/HostEngine.h"
#include "sim/Platform.h"

struct HostPlatform : sim::Platform {
  explicit HostPlatform(sim::PlatformConfig Config = {}) : sim::Platform(std::move(Config), host::HostEngineFactory()) {}
};
