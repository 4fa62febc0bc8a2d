// The calls the images made on OVMF (the harness's recording wrappers) as the
// record's trace, events and the facts that follow from them, in the form of
// the other engines.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "HarnessLog.h"
#include "report/BootRecord.h"

namespace dxesim {

// The link maps of the two images, for naming the functions they hand the firmware.
struct ImageMaps {
  std::string Driver, S3LibraryOnly;
};

std::vector<report::TraceCallFacts> OvmfTrace(const ovmf::HarnessLog &Log);
// The events the images created, from their CreateEvent(Ex) and CloseEvent calls.
std::vector<report::EventFacts> OvmfEvents(const ovmf::HarnessLog &Log, const ImageMaps &Maps);
// The notify function each load registered for the ready-to-boot group.
std::vector<std::string> OvmfReadyToBootNotify(const ovmf::HarnessLog &Log, const ImageMaps &Maps);
// The memory ranges the images added to the GCD (AddMemorySpace), in order, once each.
std::vector<std::pair<uint64_t, uint64_t>> AddedMemory(const ovmf::HarnessLog &Log);
// Whether our images freed the pool at Address (a FreePool that succeeded).
bool FreedByTheImages(const ovmf::HarnessLog &Log, uint64_t Address);
// What the recording saw and the firmware's own SMM answered, for the report's facts.
std::vector<std::string> RecordingFacts(const ovmf::HarnessLog &Log);

}  // namespace dxesim
