// The engine part's account of a --dispatch dxe boot: how the driver came to
// run (the file the core dispatched from which volume, its depex, its place
// among the images the core loaded, before the boot manager or not), or why
// it never did (the depex terms that did not hold), and when ready-to-lock
// and ready-to-boot came and from whom.
#include <algorithm>
#include <cstdio>

#include "OvmfReport.h"
#include "dxesim/Numbers.h"
#include "firmware/KnownGuids.h"
#include "harness/HarnessInput.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

std::string GuidText(const std::vector<uint8_t> &Bytes) {
  if (Bytes.size() != 16) return "none";
  fw::Guid G;
  std::copy(Bytes.begin(), Bytes.end(), G.Bytes.begin());
  return G.Text();
}

std::string Depex(const DispatchedFile &File) {
  return fw::DepexText(File.Depex, [](const fw::Guid &G) { return fw::NameOfGuid(G); });
}

// The depex's PUSH terms that did not hold when the boot manager started its
// boot option (the protocol was not installed).
Json FailedTerms(const DispatchedFile &File, const ovmf::HarnessFirmwareRun &Run) {
  Json Out = Json::array();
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

Json Dispatched(const ovmf::HarnessDispatch &D, const OvmfReportInputs &In) {
  const ovmf::HarnessLoad *Load = nullptr;
  for (const ovmf::HarnessLoad &L : In.Boot.Log.Loads) Load = L.Number == D.Number ? &L : Load;
  Json Out{{"dispatched", true},
           {"file_path", "FvFile(" + GuidText(D.File) + ")"},
           {"volume", "Fv(" + GuidText(D.Volume) + ")"},
           {"parent_handle", Hex(D.Parent)},
           {"place", "image " + std::to_string(D.ImagesBefore + 1) + " the core loaded from a volume after the rig's platform driver"},
           {"before_boot_manager", D.BeforeEndOfDxe}};
  Out["entry_status"] = Load != nullptr && Load->EntryStatus ? StatusName(*Load->EntryStatus) : "did not return";
  return Out;
}

Json FileSection(const DispatchedFile &File, const OvmfReportInputs &In) {
  const ovmf::HarnessFirmwareRun &Run = In.Boot.Log.Firmware;
  Json Out{{"file", File.Name.Text()}, {"source", File.Source}, {"depex", Depex(File)}};
  for (const ovmf::HarnessDispatch &D : Run.Dispatches) {
    if (GuidText(D.File) == File.Name.Text()) {
      Out.update(Dispatched(D, In));
      return Out;
    }
  }
  Out["dispatched"] = false;
  if (!Run.BootOption) return Out;
  Out["why"] = "the file is in the DXE volume, which the core's dispatcher discovers whole; its depex never held";
  Out["failed_terms"] = FailedTerms(File, Run);
  return Out;
}

// Where the boot manager's ready-to-lock came among the steps: after the
// driver's entry returned, when the steps begun by then did not include it.
Json ReadyToLock(const OvmfReportInputs &In) {
  const ovmf::HarnessLog &Log = In.Boot.Log;
  Json Out{{"by", "OVMF's boot manager (installed before any boot option runs)"}};
  const auto Lock = std::find_if(Log.Steps.begin(), Log.Steps.end(), [](const ovmf::HarnessStep &S) {
    return S.Kind == static_cast<uint32_t>(harness::StepKind::InstallReadyToLock);
  });
  Out["came"] = Lock != Log.Steps.end();
  if (Lock == Log.Steps.end()) return Out;
  const size_t At = static_cast<size_t>(Lock - Log.Steps.begin());
  for (const ovmf::EntryReturn &E : In.Boot.EntryReturns) {
    Out["after_entry_of_load_" + std::to_string(E.Load)] = E.StepsBefore <= At;
  }
  Out["after_end_of_dxe"] = Log.Firmware.EndOfDxeStep && *Log.Firmware.EndOfDxeStep <= At;
  return Out;
}

// Each ready-to-boot the boot manager signalled, with the boot option it was
// starting: the last is our boot option's.
Json ReadyToBoot(const OvmfReportInputs &In) {
  const ovmf::HarnessFirmwareRun &Run = In.Boot.Log.Firmware;
  Json Signals = Json::array();
  for (const auto &[Number, Description] : Run.BootOptions) {
    char Name[16];
    std::snprintf(Name, sizeof Name, "Boot%04llX", static_cast<unsigned long long>(Number));
    Signals.push_back(Number > 0xFFFF ? "no BootCurrent" : std::string(Name) + " (" + Description + ")");
  }
  return Json{{"by", std::string("OVMF's boot manager, as it started a boot option; ours is the rig's application, which ") +
                         (In.Prepared.Spec.Os.Boot ? "reports and starts the operating system" : "reports")},
              {"signalled_for", Signals},
              {"our_boot_option_started", Run.BootOption}};
}

}  // namespace

Json DispatchSection(const OvmfReportInputs &In) {
  const DispatchPlan &Plan = *In.Dispatch;
  const ovmf::HarnessFirmwareRun &Run = In.Boot.Log.Firmware;
  std::string Volume = Plan.Volume.empty() ? "?" : Plan.Volume.front();
  for (size_t Index = 1; Index < Plan.Volume.size(); Index++) Volume += (Index == 1 ? ", inside " : " < ") + Plan.Volume[Index];
  Json Out{{"by", "OVMF's DXE core, its dispatcher"}, {"volume", Volume}};
  Out["driver"] = FileSection(Plan.Driver, In);
  if (Plan.S3Library) Out["s3_library_only"] = FileSection(*Plan.S3Library, In);
  Out["images_loaded_from_volumes"] = Run.Images.size();
  Out["ready_to_lock"] = ReadyToLock(In);
  Out["ready_to_boot"] = ReadyToBoot(In);
  Json Order = Json::array();
  bool Kept = true;
  for (size_t Index = 0; Index < In.Boot.Log.Steps.size(); Index++) {
    Order.push_back(StepAction(In.Boot.Log.Steps[Index].Kind));
    Kept &= Index == 0 || In.Boot.Log.Steps[Index - 1].Index < In.Boot.Log.Steps[Index].Index;
  }
  Out["firmware_order"] = Order;
  Out["same_order_as_timeline"] = Kept;
  Json Unscheduled = Json::array();
  for (uint32_t Kind : Run.UnscheduledSteps) Unscheduled.push_back(StepAction(Kind));
  Out["firmware_steps_outside_the_timeline"] = Unscheduled;
  return Out;
}

}  // namespace dxesim
