// What a planned failure of each service the images call answers in the
// fault sweeps (the simulated platform's and OVMF's), by member name.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "binding/Status.h"

namespace dwtest {

// What a failing call answers: a status the service really returns, or for a
// getter, which has no status, a value.
inline const std::map<std::string, uint64_t> kFailureAnswers = {
    {"AllocatePool", status::kOutOfResources},
    {"FreePool", status::kInvalidParameter},
    {"CreateEvent", status::kOutOfResources},
    {"CreateEventEx", status::kOutOfResources},
    {"SignalEvent", status::kInvalidParameter},
    {"CloseEvent", status::kInvalidParameter},
    {"RegisterProtocolNotify", status::kOutOfResources},
    {"LocateProtocol", status::kNotFound},
    {"InstallProtocolInterface", status::kOutOfResources},
    {"UninstallProtocolInterface", status::kNotFound},
    {"Get64", 0},
    {"Set64", status::kInvalidParameter},
    {"AddMemorySpace", status::kAccessDenied},
    {"AllocateMemorySpace", status::kNotFound},
    {"GetMemorySpaceDescriptor", status::kNotFound},
    {"SetMemorySpaceAttributes", status::kUnsupported},
    {"GetMemorySpaceMap", status::kOutOfResources},
    {"AddIoSpace", status::kAccessDenied},
    {"AllocateIoSpace", status::kNotFound},
    {"GetIoSpaceDescriptor", status::kNotFound},
    {"GetAcpiTable", status::kNotFound},
    {"Communicate", status::kAccessDenied},
    {"Print", status::kDeviceError},
};

}  // namespace dwtest
