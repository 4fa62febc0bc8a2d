// The record's sections of the boot on real firmware as a whole: how it
// ended, what ran and how long it took, the sections real firmware does not
// show, and the parts of the scenario it cannot take.
#include <algorithm>

#include "dxesim/Numbers.h"
#include "OvmfInput.h"
#include "OvmfReport.h"
#include "dxesim/OsSection.h"
#include "report/RecordFacts.h"

namespace dxesim {

using namespace report;

namespace {

// How the boot ended: a stop the image showed; the engine's time or the
// harness's error, which end a boot before what follows the timeline (the
// harness's state report, the operating system) is done; the timeline's end;
// or why the engine saw none of these.
Ending EndingOf(const ovmf::OvmfBootResult &Boot) {
  // The order of the tests sets which ending wins: a boot that both stopped and timed out is
  // MachineStopped, and one whose timeline ended before the engine's time ran out is TimedOut, not
  // Completed.
  if (Boot.StoppedWith) return ending::MachineStopped{*Boot.StoppedWith};
  if (Boot.TimedOut) return ending::TimedOut{"the engine timed out"};
  if (Boot.Log.Error) return ending::HarnessGaveUp{*Boot.Log.Error};
  if (Boot.Log.TimelineEnded) return ending::Completed{};
  return ending::NotReported{"the harness's record ends before the timeline does"};
}

// The parts of the scenario a real DXE core cannot take from an application.
std::vector<NotTakenFacts> NotTaken(const Scenario &Spec) {
  std::vector<NotTakenFacts> Out;
  // Appends one entry when Given holds, so the calls below fix the order of the list, and a
  // scenario that sets none of these parts gives an empty one.
  const auto Say = [&](bool Given, const char *Part, const char *What) {
    if (Given) Out.push_back({Part, What});
  };
  Say(!Spec.Gcd.InitialMemory.empty(), "gcd.memory", "the GCD memory map is OVMF's own");
  Say(!Spec.Gcd.InitialIo.empty(), "gcd.io", "the GCD I/O map is OVMF's own");
  // Either field is enough: a boot mode other than 0, or an end of the list given at all, whatever
  // its value.
  Say(Spec.HobHandoff.BootMode != 0 || Spec.HobHandoff.EndOfHobList.has_value(), "hob_handoff",
      "the hand-off HOB is OVMF's own, copied with the list");
  // Compared with a default-constructed AcpiSpec, so a scenario that spells out the default
  // version is not listed.
  Say(Spec.Acpi.ProtocolVersion != AcpiSpec{}.ProtocolVersion, "acpi.protocol_version",
      "the ACPI SDT protocol is OVMF's own");
  // Collected over the whole list first, so that several typed HOBs give one entry; HOBs of other
  // kinds do not set it.
  bool Typed = false;
  for (const HobSpec &Hob : Spec.Hobs) Typed |= Hob.Type == HobSpec::Kind::Typed;
  Say(Typed, "hobs (PI kinds)", "OVMF's own HOB list holds its memory, resource, CPU and pool HOBs");
  Say(!Spec.ReuseFreedMemory, "reuse_freed_memory", "OVMF hands freed pool and closed events' memory out again");
  Say(!Spec.Acpi.Tables.empty(), "acpi.tables", "the ACPI tables are QEMU's, in OVMF's order; only the DSDT is replaced");
  // One missing service is enough, and the five share a single entry that does not tell which was
  // switched off.
  Say(!Spec.Services.AcpiSdt || !Spec.Services.DxeServices || !Spec.Services.HobList || !Spec.Services.Pcd ||
          !Spec.Services.CpuArch,
      "services", "the core services OVMF provides cannot be taken away");
  // Finds the first ready-to-lock step only. At position 0 it agrees with OVMF, which has the
  // protocol installed before the first load, so nothing is said. A load followed by the lock puts
  // it at position 1 and is reported; a lock, a load and a second lock is not, because the first
  // one is at the start. An empty timeline has begin equal to end and fails the first test.
  const auto Lock = std::find_if(Spec.Timeline.begin(), Spec.Timeline.end(), [](const TimelineStep &Step) {
    return Step.Action == TimelineStep::Kind::InstallReadyToLock;
  });
  Say(Lock != Spec.Timeline.end() && Lock != Spec.Timeline.begin(), "timeline (ready_to_lock after a load)",
      "OVMF's boot manager installs EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL before any boot option runs: the first load "
      "finds it installed, and the step installs it again");
  return Out;
}

// Builds the sentences on how the firmware was prepared. Installed is the caller's wording for
// where the new DSDT came from, set into the DSDT sentence as it is.
std::vector<std::string> Facts(const ovmf::HarnessLog &Log, const std::string &Installed) {
  std::vector<std::string> Out;
  Out.push_back("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL is installed by OVMF's boot manager before any boot option runs");
  // Left out when the harness logged no copy. HobPublished decides the wording: with a status
  // there, the copy was published once, ahead of the dispatcher, and otherwise around each image's
  // start.
  if (const auto &H = Log.HobCopy) {
    const std::optional<uint64_t> &Kept = Log.Firmware.HobPublished;
    const std::string When = Kept ? "published by the rig's platform driver before the dispatcher loaded ours (" +
                                        StatusName(*Kept) + ") and kept"
                                  : "published while each image started";
    Out.push_back("the scenario's HOBs (" + Hex(H->AddedBytes) + " bytes) were added to a copy of OVMF's HOB list (" +
                  Hex(H->Original) + " -> " + Hex(H->Copy) + "), " + When + "; " + std::to_string(H->LeftToFirmware) +
                  " GUID HOB(s) of names OVMF's list carries were left to it");
  }
  // The sentence prints both FADT pointers, the 32-bit DSDT and the 64-bit X_DSDT, so it is
  // written only when the log holds both.
  if (const auto &S = Log.DsdtSwap; S && S->FadtDsdt.Present && S->FadtXDsdt.Present) {
    Out.push_back("OVMF's DSDT at " + Hex(S->OldDsdt) + " uninstalled (" + StatusName(S->Uninstalled) + "), " + Installed +
                  " installed (" + StatusName(S->Installed) + "); the FADT points at " + Hex(S->FadtDsdt.Value) + " / " +
                  Hex(S->FadtXDsdt.Value));
  }
  for (const std::string &F : RecordingFacts(Log)) Out.push_back(F);
  return Out;
}


}  // namespace

ScenarioFacts OvmfFiller::Scenario() {
  return {In.Prepared.Spec.Source, In.Prepared.Spec.Description, In.Engine.Name};
}

// The ending comes from EndingOf; the driver list starts empty and is filled in the order of the
// log's loads.
OutcomeFacts OvmfFiller::Outcome() {
  OutcomeFacts Out{EndingOf(In.Boot), {}};
  for (const ovmf::HarnessLoad &L : In.Boot.Log.Loads) {
    // Loads not marked Driver are passed over. A driver with no entry status in the log keeps its
    // number with an empty status, so it still shows in the report.
    if (L.Driver) Out.DriverEntries.push_back({L.Number, L.EntryStatus ? std::optional(Status{*L.EntryStatus}) : std::nullopt});
  }
  return Out;
}

// The path is worked out from the scenario's CPUID signature, which says nothing about the run
// when QEMU's processor answered instead.
Shown<PathFacts> OvmfFiller::Path() {
  if (In.QemuProcessor) return NotShown{"QEMU's own processor answered CPUID; the scenario's signature was not used"};
  return PathFor(In.Prepared.Spec.Processor.SignatureEax, In.Prepared.Spec.Processor.SignatureEbx);
}

// Zero is EFI_SUCCESS. Events and Trace ask this first, so that a recording that failed is told
// apart from a boot in which no calls were made.
bool CallsRecorded(const ovmf::HarnessLog &Log) { return Log.RecordingStatus == uint64_t{0}; }

Shown<std::vector<EventFacts>> OvmfFiller::Events() {
  if (!CallsRecorded(In.Boot.Log)) return NotShown{kNotRecorded};
  return OvmfEvents(In.Boot.Log, In.Maps);
}

// Works with QEMU's own processor too: in native mode ProcessorStub still passes each served OUT
// to the machine before stepping over it.
std::vector<PostCodeFacts> OvmfFiller::PostCodes() {
  return PostCodesOf(In.Machine.Accesses(), In.Prepared.Spec.Processor.HaltAnswer);
}

std::vector<FaultFacts> OvmfFiller::MachineFaults() { return MsrFaultsOf(In.Machine); }

Shown<PlatformFaults> OvmfFiller::ServiceFaults() {
  return NotShown{"real firmware records no misuse; only the processor's undefined MSRs are reported"};
}

Shown<InstructionFacts> OvmfFiller::Instructions() { return NotShown{"QEMU does not count the image's instructions"}; }

Shown<TraceFacts> OvmfFiller::Trace() {
  // Tested before the recording: a trace nobody asked for is an empty TraceFacts, while one asked
  // for but not recorded is NotShown with the reason.
  if (!In.Trace) return TraceFacts();
  if (!CallsRecorded(In.Boot.Log)) return NotShown{kNotRecorded};
  return TraceFacts(OvmfTrace(In.Boot.Log));
}

std::optional<RealFirmwareFacts> OvmfFiller::RealFirmware() {
  const ovmf::OvmfBootResult &Boot = In.Boot;
  // The values are given by position, so they must keep the order of RealFirmwareFacts' members; a
  // field added in the middle there shifts those after it here.
  RealFirmwareFacts Out{In.Firmware, Boot.WallSeconds, Boot.ProcessorStops, Boot.TimedOut, Boot.Log.Done,
                        NotTaken(In.Prepared.Spec),
                        Facts(Boot.Log, UsesFirmwareDsdt(In.Prepared.Spec) ? OvmfDsdtSource(In.Prepared) : "the scenario's"),
                        Boot.Log.Error, Boot.Problems, std::nullopt,
                        {Boot.Start.Resumed, Boot.Start.StateMade, Boot.Start.MadeByThisBoot, Boot.Start.Note}};
  // The prefix tells the problems found in the harness's record from the engine's own in
  // Boot.Problems.
  for (const std::string &P : Boot.Log.Problems) Out.Problems.push_back("harness record: " + P);
  return Out;
}

// What the OS reported, next to what the driver published and reserved.
std::optional<OsFacts> OvmfFiller::OperatingSystem(const BootRecord &Record) {
  // An empty result means the scenario asks for no operating system. Once it asks for one, each
  // obstacle gives a section with its reason, tested in the order a boot would meet them, so the
  // earliest is the one named.
  const ovmf::OvmfBootResult &Result = In.Boot;
  if (!In.Prepared.Spec.Os.Boot) return std::nullopt;
  if (Result.StoppedWith || Result.Log.ReportedAfterStop)
    return OsSectionUnavailable("the driver stopped the machine: no operating system boots after a fatal stop");
  if (!Result.Log.OsStarting) return OsSectionUnavailable("the harness did not reach the start of the operating system");
  if (Result.Log.OsStartFailed)
    return OsSectionUnavailable("the kernel could not be started: " + StatusName(*Result.Log.OsStartFailed));
  // Stays empty when the log holds no DSDT read back after the driver ran; the section is still
  // made from the serial log.
  std::optional<std::vector<uint8_t>> Published;
  if (Result.Log.DsdtAfter) Published = Result.Log.DsdtAfter->Bytes;
  return OsSection(Record, dwos::ParseSerialLog(Result.Serial), Published);
}

}  // namespace dxesim
