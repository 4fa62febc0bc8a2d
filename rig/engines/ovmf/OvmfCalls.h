// The calls the images made on OVMF (the harness's recording wrappers) as the
// report's trace and events, in the form of the other engines
// (dxesim/ReportTrace.h).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "HarnessLog.h"

namespace dxesim {

// The link maps of the two images, for naming the functions they hand the firmware.
struct ImageMaps {
  std::string Driver, S3LibraryOnly;
};

nlohmann::ordered_json OvmfTraceSection(const ovmf::HarnessLog &Log);
// The events the images created, from their CreateEvent(Ex) and CloseEvent calls.
nlohmann::ordered_json OvmfEventsSection(const ovmf::HarnessLog &Log, const ImageMaps &Maps);
// The notify function each driver load registered for the ready-to-boot group.
nlohmann::ordered_json OvmfReadyToBootNotify(const ovmf::HarnessLog &Log, const ImageMaps &Maps);

// The memory ranges the images added to the GCD (AddMemorySpace), in order, once each.
std::vector<std::pair<uint64_t, uint64_t>> AddedMemory(const ovmf::HarnessLog &Log);
// Whether our images freed the pool at Address (a FreePool that succeeded).
bool FreedByTheImages(const ovmf::HarnessLog &Log, uint64_t Address);
// What the recording saw and the firmware's own SMM answered, for the report's facts.
std::vector<std::string> RecordingFacts(const ovmf::HarnessLog &Log);

}  // namespace dxesim
