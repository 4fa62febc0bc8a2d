// Whole boots on the host engine, with the driver's module built with the
// sanitizers: the input chooses the platform (path, halt answer, which
// services exist), planned failures of the platform calls the driver makes
// and pool allocations, and the platform's timeline (images loaded,
// ready-to-lock installed, ready-to-boot signalled, in any order and count).
// Whatever the input, no platform resource is used after it was freed or
// freed twice, no event is used after it was closed, and each S3 table is
// handed to SMM at most once and only while it is live; a sanitizer report
// ends the run. Misuse the platform records as a consequence of a planned
// failure the driver cannot recover from (an event left open when its close
// failed, or an interface left installed when its uninstall failed, inside an
// image the core then unloads) is allowed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "MmioWindowTable.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

[[noreturn]] void Fail(const std::string &What) {
  std::fprintf(stderr, "timeline: %s\n", What.c_str());
  std::abort();
}

// The platform calls the driver makes, with what each can answer on failure.
struct Failable {
  const char *Service;
  std::vector<uint64_t> Answers;
};
const std::vector<Failable> kFailable = {
    {"AllocatePool", {status::kOutOfResources}},
    {"FreePool", {status::kInvalidParameter}},
    {"CreateEvent", {status::kOutOfResources, status::kInvalidParameter}},
    {"CreateEventEx", {status::kOutOfResources, status::kInvalidParameter, status::kWarnUnknownGlyph}},
    {"SignalEvent", {status::kInvalidParameter}},
    {"CloseEvent", {status::kInvalidParameter}},
    {"RegisterProtocolNotify", {status::kOutOfResources}},
    {"LocateProtocol", {status::kNotFound}},
    {"InstallProtocolInterface", {status::kOutOfResources, status::kWarnUnknownGlyph}},
    {"UninstallProtocolInterface", {status::kNotFound}},
    {"Get64", {0}},
    {"Set64", {status::kInvalidParameter}},
    {"AddMemorySpace", {status::kAccessDenied}},
    {"AllocateMemorySpace", {status::kNotFound}},
    {"GetMemorySpaceDescriptor", {status::kNotFound}},
    {"SetMemorySpaceAttributes", {status::kUnsupported}},
    {"GetAcpiTable", {status::kNotFound}},
    {"Communicate", {status::kAccessDenied}},
    {"Print", {status::kDeviceError}},
};

std::vector<uint8_t> WindowSource() {
  std::vector<uint8_t> Bytes(binding::kWindowSourceMinimumSize, 0);
  const uint64_t Base = 0xC0000000, Length = 0x100000;
  std::memcpy(&Bytes[binding::kWindowSourceRecordsOffset], &Base, sizeof Base);
  std::memcpy(&Bytes[binding::kWindowSourceRecordsOffset + 8], &Length, sizeof Length);
  return Bytes;
}

sim::PlatformConfig ConfigFrom(FuzzedDataProvider &In) {
  sim::PlatformConfig Config;
  if (In.ConsumeBool()) {
    Config.Machine.SignatureEax = 0x00660F00;
    Config.Machine.SignatureEbx = 0x20000000;
    Config.DeviceRegisters[0x13B102E0] = 0xFE800000;
  }
  Config.Machine.HaltAnswer = In.ConsumeBool() ? 1 : 0;
  Config.Machine.DisplayStepLimit = 1;
  Config.Machine.Msrs[0xC0010064] = 0x8000000000000878ull;  // the stop display's clock
  return Config;
}

// The planned failures that leave something of an image behind it.
struct CleanupFailures {
  bool CloseEvent = false;
  bool UninstallProtocolInterface = false;
};

// Services present or not, planned failures.
CleanupFailures ArrangeFrom(FuzzedDataProvider &In, sim::Platform &P) {
  P.GetSmmCommunication().Present = !In.ConsumeBool();
  P.GetPcds().CommBuffer = !In.ConsumeBool();
  P.GetHobList().AddHeapBuffer({.Handle = binding::kWindowSourceHandle, .Payload = WindowSource(), .Lifetime = 8});
  CleanupFailures Cleanup;
  for (unsigned Count = In.ConsumeIntegralInRange(0, 4); Count > 0; Count--) {
    const Failable &F = kFailable[In.ConsumeIntegralInRange<size_t>(0, kFailable.size() - 1)];
    const unsigned Nth = In.ConsumeIntegralInRange(0, 6);
    P.Failures().Fail(F.Service, Nth, F.Answers[In.ConsumeIntegralInRange<size_t>(0, F.Answers.size() - 1)]);
    Cleanup.CloseEvent = Cleanup.CloseEvent || std::string(F.Service) == "CloseEvent";
    Cleanup.UninstallProtocolInterface =
        Cleanup.UninstallProtocolInterface || std::string(F.Service) == "UninstallProtocolInterface";
  }
  if (In.ConsumeBool()) P.GetPool().FailAllocation(In.ConsumeBool() ? EfiRuntimeServicesData : EfiBootServicesData,
                                                   In.ConsumeIntegralInRange(0, 4));
  return Cleanup;
}

// An interface left installed in an unloaded image (its uninstall was made
// to fail): whatever finds it next follows a pointer into freed memory, on a
// real core as here, so the boot goes no further.
bool InterfaceLeftInUnloadedImage(sim::Platform &P) {
  for (const sim::Fault &F : P.Log().Faults()) {
    if (F.Service == "UnloadImage" && F.Message.rfind("protocol ", 0) == 0) return true;
  }
  return false;
}

// Each step is the next of a usual boot's unless the input moves it on.
void RunTimeline(FuzzedDataProvider &In, sim::Platform &P) {
  static const unsigned kUsual[] = {0, 2, 3, 3, 1, 0, 3, 2};
  const unsigned Steps = 4 + In.ConsumeIntegralInRange(0, 8);
  for (unsigned Step = 0; Step < Steps && !P.Ended() && !InterfaceLeftInUnloadedImage(P); Step++) {
    switch ((kUsual[Step % 8] + In.ConsumeIntegralInRange(0, 3)) % 4) {
      case 0: P.LoadImage(sim::ImageKind::Driver); break;
      case 1: P.LoadImage(sim::ImageKind::S3SaveLibOnly); break;
      case 2: P.InstallProtocol(binding::kDxeSmmReadyToLockProtocolGuid); break;
      case 3: P.SignalReadyToBoot(); break;
    }
  }
}

void CheckFaults(sim::Platform &P, const CleanupFailures &Cleanup) {
  for (const sim::Fault &F : P.Log().Faults()) {
    if (F.Service == "rdmsr") continue;  // a register the platform does not define: a note
    const bool LeftOpen = F.Service == "UnloadImage" || F.Service == "SignalEvent";
    if (LeftOpen && Cleanup.CloseEvent) continue;
    const bool LeftInstalled = F.Service == "UnloadImage" && F.Message.rfind("protocol ", 0) == 0;
    if (LeftInstalled && Cleanup.UninstallProtocolInterface) continue;
    Fail("fault recorded against the driver: " + F.Service + ": " + F.Message);
  }
  if (P.DriverFaultSeen()) Fail("the driver faulted: " + P.DriverFaultSeen()->Fault.Detail);
}

void CheckHandOffs(sim::Platform &P) {
  std::set<uint64_t> Tables;
  for (const sim::S3CloseReceipt &R : P.GetSmmCommunication().Receipts()) {
    if (!R.TableLive) Fail("an S3 table handed to SMM after it was freed");
    if (!Tables.insert(R.Table).second) Fail("an S3 table handed to SMM twice");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  FuzzedDataProvider In(Data, Size);
  sim::Platform P(ConfigFrom(In), host::HostEngineFactory());
  const CleanupFailures Cleanup = ArrangeFrom(In, P);
  RunTimeline(In, P);
  CheckFaults(P, Cleanup);
  CheckHandOffs(P);
  return 0;
}
