// A platform whose services the driver routines linked into this binary (a
// test or a fuzzer) use directly: for routines that need the machine or the
// boot services but no loaded image (diagnostics arithmetic, port sequences,
// the heap buffer harvest).
#pragma once

#include "hostlib/HostMachine.h"
#include "Library/UefiBootServicesTableLib.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"

struct InProcessDriver {
  explicit InProcessDriver(sim::MachineConfig Machine = {}) : P(sim::PlatformConfig{Machine}, host::HostEngineFactory()) {
    HostMachineBind(host::HostMachineOpsFor(P));
    UefiBootServicesTableLibConstructor(reinterpret_cast<EFI_HANDLE>(P.GetProtocols().NewHandle()), P.SystemTable());
  }
  ~InProcessDriver() { UefiBootServicesTableLibConstructor(nullptr, nullptr); }
  sim::Platform P;
};
