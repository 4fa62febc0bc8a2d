// The OVMF report's outcome and its engine section: what ran on real
// firmware, how long it took, which sections real firmware does not show, and
// which parts of the scenario it cannot take.
#include <algorithm>

#include "dxesim/Numbers.h"
#include "OvmfInput.h"
#include "OvmfReport.h"
#include "dxesim/StopCodeNames.h"

namespace dxesim {

using Json = nlohmann::ordered_json;

Json OvmfOutcome(const OvmfReportInputs &In) {
  const ovmf::HarnessLog &Log = In.Boot.Log;
  Json Outcome{{"completed", !In.Boot.StoppedWith && Log.TimelineEnded}};
  if (In.Boot.StoppedWith) {
    Outcome["stop_code"] = Hex(*In.Boot.StoppedWith, 8);
    Outcome["stop_meaning"] = StopCodeMeaning(*In.Boot.StoppedWith).value_or("not a stop code of this driver");
  }
  Json Statuses = Json::array();
  for (const ovmf::HarnessLoad &L : Log.Loads) {
    if (!L.Driver) continue;
    const std::string Status = L.EntryStatus ? StatusName(*L.EntryStatus) : "did not return";
    if (!Outcome.contains("entry_status")) Outcome["entry_status"] = Status;
    Statuses.push_back({{"load", L.Number}, {"status", Status}});
  }
  Outcome["driver_entries"] = Statuses;
  return Outcome;
}

namespace {

Json NotFilled(bool QemuProcessor, const ovmf::HarnessLog &Log) {
  Json Out = Json::array();
  if (QemuProcessor) {
    Out.push_back({{"section", "path"}, {"reason", "QEMU's own processor answered CPUID; the scenario's signature was not used"}});
  }
  if (!Log.DsdtBefore) {
    Out.push_back({{"section", "dsdt"}, {"reason", "the harness did not report the DSDT (the boot ended before it did)"}});
  }
  if (!CallsRecorded(Log)) {
    const char *Why = "the harness could not put its recording wrappers in front of the firmware's services";
    for (const char *Section : {"events", "trace", "path.ready_to_boot_notify"}) Out.push_back({{"section", Section}, {"reason", Why}});
  }
  Out.push_back({{"section", "instructions"}, {"reason", "QEMU does not count the image's instructions"}});
  Out.push_back({{"section", "faults (platform services)"},
                 {"reason", "real firmware records no misuse; only the processor's undefined MSRs are reported"}});
  return Out;
}

// The parts of the scenario a real DXE core cannot take from an application.
Json NotTaken(const Scenario &Spec) {
  Json Out = Json::array();
  const auto Say = [&](bool Given, const char *Part, const char *What) {
    if (Given) Out.push_back({{"part", Part}, {"reason", What}});
  };
  Say(!Spec.Gcd.InitialMemory.empty(), "gcd.memory", "the GCD memory map is OVMF's own");
  Say(!Spec.Gcd.InitialIo.empty(), "gcd.io", "the GCD I/O map is OVMF's own");
  Say(Spec.HobHandoff.BootMode != 0 || Spec.HobHandoff.EndOfHobList.has_value(), "hob_handoff",
      "the hand-off HOB is OVMF's own, copied with the list");
  Say(Spec.Acpi.ProtocolVersion != AcpiSpec{}.ProtocolVersion, "acpi.protocol_version",
      "the ACPI SDT protocol is OVMF's own");
  bool Typed = false;
  for (const HobSpec &Hob : Spec.Hobs) Typed |= Hob.Type == HobSpec::Kind::Typed;
  const auto Lock = std::find_if(Spec.Timeline.begin(), Spec.Timeline.end(), [](const TimelineStep &Step) {
    return Step.Action == TimelineStep::Kind::InstallReadyToLock;
  });
  Say(Lock != Spec.Timeline.end() && Lock != Spec.Timeline.begin(), "timeline (ready_to_lock after a load)",
      "OVMF's boot manager installs EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL before any boot option runs: the first load "
      "finds it installed, and the step installs it again");
  Say(Typed, "hobs (PI kinds)", "OVMF's own HOB list holds its memory, resource, CPU and pool HOBs");
  Say(!Spec.ReuseFreedMemory, "reuse_freed_memory", "OVMF hands freed pool and closed events' memory out again");
  Say(!Spec.Acpi.Tables.empty(), "acpi.tables", "the ACPI tables are QEMU's, in OVMF's order; only the DSDT is replaced");
  Say(!Spec.Services.AcpiSdt || !Spec.Services.DxeServices || !Spec.Services.HobList || !Spec.Services.Pcd ||
          !Spec.Services.CpuArch,
      "services", "the core services OVMF provides cannot be taken away");
  return Out;
}

Json Facts(const ovmf::HarnessLog &Log, const std::string &Installed) {
  Json Out = Json::array();
  Out.push_back("EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL is installed by OVMF's boot manager before any boot option runs");
  if (const auto &H = Log.HobCopy) {
    Out.push_back("the scenario's HOBs (" + Hex(H->AddedBytes) + " bytes) were added to a copy of OVMF's HOB list (" +
                  Hex(H->Original) + " -> " + Hex(H->Copy) + "), published while each image started; " +
                  std::to_string(H->LeftToFirmware) + " GUID HOB(s) of names OVMF's list carries were left to it");
  }
  if (const auto &S = Log.DsdtSwap; S && S->FadtDsdt.Present && S->FadtXDsdt.Present) {
    Out.push_back("OVMF's DSDT at " + Hex(S->OldDsdt) + " uninstalled (" + StatusName(S->Uninstalled) + "), " + Installed +
                  " installed (" + StatusName(S->Installed) + "); the FADT points at " + Hex(S->FadtDsdt.Value) + " / " +
                  Hex(S->FadtXDsdt.Value));
  }
  for (const std::string &F : RecordingFacts(Log)) Out.push_back(F);
  return Out;
}

}  // namespace

bool CallsRecorded(const ovmf::HarnessLog &Log) { return Log.RecordingStatus == uint64_t{0}; }

Json OvmfEngineSection(const OvmfReportInputs &In) {
  const ovmf::OvmfBootResult &Boot = In.Boot;
  Json Out{{"firmware", In.Firmware},
           {"wall_seconds", Boot.WallSeconds},
           {"processor_stops_served", Boot.ProcessorStops},
           {"timed_out", Boot.TimedOut},
           {"harness_finished", Boot.Log.Done},
           {"not_filled", NotFilled(In.QemuProcessor, Boot.Log)},
           {"not_taken", NotTaken(In.Prepared.Spec)},
           {"firmware_facts", Facts(Boot.Log, UsesFirmwareDsdt(In.Prepared.Spec) ? OvmfDsdtSource(In.Prepared) : "the scenario's")}};
  if (Boot.Log.Error) Out["harness_error"] = *Boot.Log.Error;
  Json Problems = Json::array();
  for (const std::string &P : Boot.Problems) Problems.push_back(P);
  for (const std::string &P : Boot.Log.Problems) Problems.push_back("harness record: " + P);
  Out["problems"] = Problems;
  return Out;
}

}  // namespace dxesim
