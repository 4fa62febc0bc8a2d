// The record of a --dispatch dxe boot (DispatchFiller): the timeline as the
// firmware gave it, the DSDT that a stop during the dispatch never reaches,
// and in the engine part how the driver came to run (the file the core
// dispatched from which volume, its depex, its place among the images the core
// loaded, before the boot manager or not) or why it never did (the depex terms
// that did not hold), and when ready-to-lock and ready-to-boot came and from whom.
#include <algorithm>
#include <cstdio>

#include "OvmfReport.h"
#include "dxesim/Numbers.h"
#include "firmware/KnownGuids.h"
#include "harness/HarnessInput.h"

namespace dxesim {

using namespace report;

namespace {

std::string GuidText(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() != 16) return "none";
  fw::Guid G;
  std::copy(Bytes.begin(), Bytes.end(), G.Bytes.begin());
  return G.Text();
}

StepAction ActionOf(uint32_t Kind) {
  switch (static_cast<harness::StepKind>(Kind)) {
    case harness::StepKind::LoadDriver: return StepAction::LoadDriver;
    case harness::StepKind::LoadS3LibraryOnly: return StepAction::LoadS3LibraryOnly;
    case harness::StepKind::InstallReadyToLock: return StepAction::InstallReadyToLock;
    case harness::StepKind::SignalReadyToBoot: break;
  }
  return StepAction::SignalReadyToBoot;
}

// The depex's PUSH terms that did not hold when the boot manager started its
// boot option (the protocol was not installed).
std::vector<std::string> FailedTerms(const DispatchedFile &File, const ovmf::HarnessFirmwareRun &Run) {
  std::vector<std::string> Out;
  for (const fw::DepexOp &Op : File.Depex) {
    if (!Op.Operand) continue;
    const std::vector<uint8_t> Bytes(Op.Operand->Bytes.begin(), Op.Operand->Bytes.end());
    const auto It = std::find_if(Run.Protocols.begin(), Run.Protocols.end(), [&](const auto &P) { return P.first == Bytes; });
    if (It == Run.Protocols.end() || It->second == 0) continue;
    const std::optional<std::string> Name = fw::NameOfGuid(*Op.Operand);
    Out.push_back("PUSH " + Op.Operand->Text() + (Name ? " (" + *Name + ")" : "") + ": no such protocol was installed (" +
                  StatusName(It->second) + ")");
  }
  return Out;
}

void Dispatched(const ovmf::HarnessDispatch &D, const ovmf::HarnessLog &Log, DispatchedFileFacts *Out) {
  Out->Dispatched = true;
  Out->FilePath = "FvFile(" + GuidText(D.File) + ")";
  Out->Volume = "Fv(" + GuidText(D.Volume) + ")";
  Out->ParentHandle = Address{D.Parent};
  Out->Place = "image " + std::to_string(D.ImagesBefore + 1) + " the core loaded after the rig's platform driver";
  Out->BeforeBootManager = D.BeforeEndOfDxe;
  for (const ovmf::HarnessLoad &L : Log.Loads) {
    if (L.Number == D.Number && L.EntryStatus) Out->EntryStatus = Status{*L.EntryStatus};
  }
}

DispatchedFileFacts FileFacts(const DispatchedFile &File, const ovmf::HarnessLog &Log) {
  DispatchedFileFacts Out;
  Out.File = File.Name.Text();
  Out.Source = File.Source;
  Out.Depex = fw::DepexText(File.Depex, [](const fw::Guid &G) { return fw::NameOfGuid(G); });
  for (const ovmf::HarnessDispatch &D : Log.Firmware.Dispatches) {
    if (GuidText(D.File) == Out.File) {
      Dispatched(D, Log, &Out);
      return Out;
    }
  }
  if (!Log.Firmware.BootOption) return Out;
  Out.Why = "the file is in the DXE volume, which the core's dispatcher discovers whole; its depex never held";
  Out.FailedTerms = FailedTerms(File, Log.Firmware);
  return Out;
}

// Where the boot manager's ready-to-lock came among the steps: after an
// entry returned when the steps begun by then did not include it.
DispatchFacts::ReadyToLock LockFacts(const ovmf::OvmfBootResult &Boot) {
  const ovmf::HarnessLog &Log = Boot.Log;
  DispatchFacts::ReadyToLock Out{"OVMF's boot manager (installed before any boot option runs)"};
  const auto Lock = std::find_if(Log.Steps.begin(), Log.Steps.end(), [](const ovmf::HarnessStep &S) {
    return S.Kind == static_cast<uint32_t>(harness::StepKind::InstallReadyToLock);
  });
  Out.Came = Lock != Log.Steps.end();
  if (!Out.Came) return Out;
  const size_t At = static_cast<size_t>(Lock - Log.Steps.begin());
  for (const ovmf::EntryReturn &E : Boot.EntryReturns) Out.AfterEntryOfLoad.emplace_back(E.Load, E.StepsBefore <= At);
  Out.AfterEndOfDxe = Log.Firmware.EndOfDxeStep && *Log.Firmware.EndOfDxeStep <= At;
  return Out;
}

// Each ready-to-boot the boot manager signalled, with the boot option it was starting.
DispatchFacts::ReadyToBoot BootFacts(const OvmfReportInputs &In) {
  const ovmf::HarnessFirmwareRun &Run = In.Boot.Log.Firmware;
  DispatchFacts::ReadyToBoot Out;
  Out.By = std::string("OVMF's boot manager, as it started a boot option; ours is the rig's application, which ") +
           (In.Prepared.Spec.Os.Boot ? "reports and starts the operating system" : "reports");
  for (const auto &[Number, Description] : Run.BootOptions) {
    char Name[16];
    std::snprintf(Name, sizeof Name, "Boot%04X", Number.value_or(0));
    Out.SignalledFor.push_back(Number ? std::string(Name) + " (" + Description + ")" : "no BootCurrent");
  }
  Out.OurBootOptionStarted = Run.BootOption;
  return Out;
}

DispatchFacts Facts(const OvmfReportInputs &In) {
  const DispatchPlan &Plan = *In.Dispatch;
  const ovmf::HarnessLog &Log = In.Boot.Log;
  DispatchFacts Out{"OVMF's DXE core (its dispatcher)", Plan.Volume.empty() ? "?" : Plan.Volume.front()};
  for (size_t Index = 1; Index < Plan.Volume.size(); Index++) Out.Volume += (Index == 1 ? ", inside " : " < ") + Plan.Volume[Index];
  Out.Driver = FileFacts(Plan.Driver, Log);
  if (Plan.S3Library) Out.S3LibraryOnly = FileFacts(*Plan.S3Library, Log);
  Out.ImagesLoadedFromVolumes = Log.Firmware.Images.size();
  Out.Lock = LockFacts(In.Boot);
  Out.Boot = BootFacts(In);
  for (size_t Index = 0; Index < Log.Steps.size(); Index++) {
    Out.FirmwareOrder.push_back(ActionOf(Log.Steps[Index].Kind));
    Out.SameOrderAsTimeline &= Index == 0 || Log.Steps[Index - 1].Index < Log.Steps[Index].Index;
  }
  for (uint32_t Kind : Log.Firmware.UnscheduledSteps) Out.OutsideTheTimeline.push_back(ActionOf(Kind));
  return Out;
}

bool IsLoad(StepAction A) { return A == StepAction::LoadDriver || A == StepAction::LoadS3LibraryOnly; }

}  // namespace

// A load the dispatcher never made, once the boot reached our boot option, says so.
std::vector<StepFacts> DispatchFiller::Timeline() {
  std::vector<StepFacts> Out = OvmfFiller::Timeline();
  for (StepFacts &S : Out) {
    if (!S.Ran && IsLoad(S.Action) && In.Boot.Log.Firmware.BootOption)
      S.NotRunBecause = "OVMF's dispatcher never loaded the file; the engine part's dispatch says why";
  }
  return Out;
}

Shown<DsdtFacts> DispatchFiller::Dsdt() {
  if (!In.Boot.Log.DsdtBefore) {
    return NotShown{"the boot ended during the dispatch, before OVMF's boot manager had QEMU's ACPI tables installed"};
  }
  return OvmfFiller::Dsdt();
}

std::optional<RealFirmwareFacts> DispatchFiller::RealFirmware() {
  std::optional<RealFirmwareFacts> Out = OvmfFiller::RealFirmware();
  if (Out) Out->Dispatch = Facts(In);
  return Out;
}

}  // namespace dxesim
