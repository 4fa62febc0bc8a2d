// The record's sections the harness's log fills.
#include "OvmfReport.h"

#include <algorithm>

#include "OvmfInput.h"
#include "dxesim/AmlInspect.h"
#include "dxesim/Numbers.h"
#include "dxesim/Report.h"
#include "HeapBufferList.h"
#include "KelS3Lib.h"
#include "MmioWindowTable.h"
#include "harness/HarnessInput.h"
#include "report/RecordFacts.h"
#include "report/ReportJson.h"
#include "report/ReportNames.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

using namespace report;
using ovmf::HarnessLoad;
using ovmf::HarnessLog;

}  // namespace

std::optional<StepAction> ActionOf(uint32_t Kind) {
  // Kind is a raw number from the log. One that matches no step kind falls past the switch and
  // gives no action instead of a wrong one.
  switch (static_cast<harness::StepKind>(Kind)) {
    case harness::StepKind::LoadDriver: return StepAction::LoadDriver;
    case harness::StepKind::LoadS3LibraryOnly: return StepAction::LoadS3LibraryOnly;
    case harness::StepKind::InstallReadyToLock: return StepAction::InstallReadyToLock;
    case harness::StepKind::SignalReadyToBoot: return StepAction::SignalReadyToBoot;
  }
  return std::nullopt;
}

namespace {

// Handle 0 gives the default Owner. A handle of a recorded load is shown as that load's image and
// number, the first match in log order deciding; any other stays a bare handle.
Owner OwnerOf(uint64_t Handle, const HarnessLog &Log) {
  if (Handle == 0) return {};
  for (const HarnessLoad &L : Log.Loads) {
    if (L.Handle == Handle) return {L.Driver ? Owner::Kind::Driver : Owner::Kind::S3LibraryImage, L.Number, {}};
  }
  return {Owner::Kind::Handle, 0, {Handle}};
}

StepFacts StepEntry(StepAction Action, const ovmf::HarnessStep *H, const HarnessLog &Log,
                    const ovmf::OvmfBootResult &Boot) {
  StepFacts S;
  S.Action = Action;
  S.Ran = H != nullptr;
  // H is null for a repetition the log does not hold. The entry is kept with Ran false, so the
  // report still shows the step.
  if (H == nullptr) return S;
  if (H->Load) {
    const HarnessLoad &L = Log.Loads[*H->Load];
    // H->Load is an index into Log.Loads. A load without an entry status keeps an empty one, which
    // is different from a status of 0.
    S.Load = StepLoad{L.EntryStatus ? std::optional(Status{*L.EntryStatus}) : std::nullopt, false, {L.Handle}};
  }
  if (H->LoadFailed) S.LoadStatus = Status{*H->LoadFailed};
  // The optional has three states: true when the firmware installed the protocol, false when the
  // harness did so again, and empty for a step with nothing to note.
  if (H->ReadyToLockByFirmware) {
    S.Note = *H->ReadyToLockByFirmware ? "installed by OVMF's boot manager before any boot option ran"
                                       : "installed again by the harness (" + StatusName(H->Status.value_or(0)) + ")";
  }
  // Only a step that began and did not end gets the stop reason, which places the stop within the
  // timeline.
  if (!H->Ended && Boot.StoppedWith) S.MachineStopped = *Boot.StoppedWith;
  return S;
}

std::vector<DescriptorFacts> Descriptors(const std::vector<harness::out::GcdDescriptor> &Map, uint64_t Base, uint64_t End,
                                         const HarnessLog &Log) {
  std::vector<DescriptorFacts> Out;
  for (const harness::out::GcdDescriptor &D : Map) {
    // Both ranges are half open, so touching is not overlapping: a descriptor at 0x1000 of length
    // 0x1000 is left out for a window based at 0x2000. Descriptors that do overlap are kept whole,
    // not cut to the window.
    if (D.Base + D.Length <= Base || D.Base >= End) continue;
    Out.push_back({D.Base, D.Length, static_cast<uint32_t>(D.Type), D.Capabilities, D.Attributes, OwnerOf(D.Owner, Log)});
  }
  return Out;
}

// The windows of each load's live window table, each once.
std::vector<std::pair<uint64_t, uint64_t>> TableWindows(const HarnessLog &Log) {
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const auto &[Load, Table] : Log.WindowTables) {
    const MmioWindowEntry *Entries = Table.Entries.Value.Entry;
    // The count was read from the image's live data, so it is capped: a count of 5 still reads
    // only entries 0 and 1.
    for (uint64_t Index = 0; Index < std::min<uint64_t>(Table.Count, 2); Index++) {
      const std::pair<uint64_t, uint64_t> W{Entries[Index].Base, Entries[Index].Length};
      // Entries of zero length are unused. The search keeps the first occurrence, so two loads
      // with the same window give it once.
      if (W.second != 0 && std::find(Windows.begin(), Windows.end(), W) == Windows.end()) Windows.push_back(W);
    }
  }
  return Windows;
}

// The live firmware's table the harness appended the names to, against the
// scenario's copy of it (which the host and image engines take) and against
// the table the harness installed.
FirmwareDsdtFacts FirmwareDsdt(const PreparedScenario &Prepared, const HarnessLog &Log) {
  // The caller must have made sure that DsdtFirmware, DsdtBefore and Prepared.Dsdt are all set,
  // since each is dereferenced here.
  const std::vector<uint8_t> &Firmware = Log.DsdtFirmware->Bytes;
  const std::vector<uint8_t> Copy(Prepared.Dsdt->Bytes.begin(), Prepared.Dsdt->Bytes.begin() + Prepared.Dsdt->Length);
  const std::optional<std::vector<uint8_t>> Expected = WithWindowNamesAppended(Firmware);
  // If the names cannot be appended, Expected is empty and both answers are false. The first
  // compares the installed table, the second the scenario's copy.
  return {{Log.DsdtFirmware->Address}, Firmware.size(), Expected && Expected == Log.DsdtBefore->Bytes,
          Expected && Copy == *Expected};
}

}  // namespace

Shown<std::vector<std::string>> OvmfFiller::ReadyToBootNotify() {
  if (!CallsRecorded(In.Boot.Log)) return NotShown{kNotRecorded};
  return OvmfReadyToBootNotify(In.Boot.Log, In.Maps);
}

// The timeline as the scenario gives it, one entry per repetition, with what
// the harness (or, dispatched by the firmware, the platform driver) recorded
// for each, in whatever order the firmware gave them.
std::vector<StepFacts> OvmfFiller::Timeline() {
  const HarnessLog &Log = In.Boot.Log;
  std::vector<StepFacts> Out;
  for (size_t Index = 0; Index < In.Prepared.Spec.Timeline.size(); Index++) {
    const TimelineStep &Step = In.Prepared.Spec.Timeline[Index];
    for (unsigned Repeat = 0; Repeat < Step.Count; Repeat++) {
      // A step with Count 3 looks for repeats 0, 1 and 2 of its index. Matching on both numbers
      // keeps repetitions apart and does not depend on the log's order.
      const auto Ran = std::find_if(Log.Steps.begin(), Log.Steps.end(),
                                    [&](const ovmf::HarnessStep &S) { return S.Index == Index && S.Repeat == Repeat; });
      Out.push_back(StepEntry(Step.Action, Ran != Log.Steps.end() ? &*Ran : nullptr, Log, In.Boot));
    }
  }
  return Out;
}

Shown<HeapBufferListFacts> OvmfFiller::HeapBufferList() {
  const HarnessLog &Log = In.Boot.Log;
  HeapBufferListFacts Out;
  // A protocol that was looked up but answered with a nonzero status counts as not installed; the
  // number of instances is still reported.
  Out.Installed = Log.HeapList && Log.HeapList->Status == 0;
  Out.Instances = Log.HeapList ? Log.HeapList->Instances : 0;
  if (!Out.Installed) return Out;
  Out.Protocol = Address{Log.HeapList->Interface};
  Out.Version = Log.HeapVersion;
  for (const harness::out::HeapBuffer &B : Log.HeapBuffers) {
    const HeapBufferHeader &H = B.Header.Value;
    // The two addresses are the list node and the first byte after the node structure. The
    // signature is compared and shown as a fact, so a buffer with a wrong one stays in the list.
    Out.Buffers.push_back({H.Handle, H.Size, H.Lifetime, H.Active, H.Signature == binding::kHeapBufferSignature, {B.Node},
                           {B.Node + sizeof(HeapBufferNode)}, B.MemoryType});
  }
  // Buffers read before the break are kept, and the error is added beside them.
  if (Log.HeapBroken) Out.Error = "a link points at " + Hex(*Log.HeapBroken) + ", or the list does not come back to its head";
  return Out;
}

Shown<std::vector<WindowTableFacts>> OvmfFiller::WindowTable() {
  const HarnessLog &Log = In.Boot.Log;
  std::vector<WindowTableFacts> Out;
  for (const HarnessLoad &L : Log.Loads) {
    // Loads of the S3 library image are left out.
    if (!L.Driver) continue;
    const auto It = Log.WindowTables.find(L.Number);
    if (It != Log.WindowTables.end()) {
      Out.push_back({L.Number, LiveTable(It->second.Entries.Value.Entry, It->second.Count)});
      continue;
    }
    // Bit 63 marks an error in a 64-bit EFI status: 0x8000000000000003 shifted by 63 gives 1,
    // success gives 0. Without an entry status the second reason is used.
    Out.push_back({L.Number, NotShown{L.EntryStatus && (*L.EntryStatus >> 63) != 0
                                          ? "the entry failed and the core unloaded the image"
                                          : "the harness did not report the module data (the machine stopped first)"}});
  }
  return Out;
}

// The windows the driver asked the GCD for (its AddMemorySpace calls), as the
// other engines take them; where the calls were not recorded, the live
// entries of each load's window table on the table path where the GCD map
// changed during the boot.
Shown<std::vector<GcdWindowFacts>> OvmfFiller::GcdWindows() {
  const HarnessLog &Log = In.Boot.Log;
  const bool Recorded = CallsRecorded(Log);
  std::vector<GcdWindowFacts> Out;
  const bool Register = PathFor(In.Prepared.Spec.Processor.SignatureEax, In.Prepared.Spec.Processor.SignatureEbx).Register;
  // On the register path the window table is no substitute for unrecorded calls, so the list stays
  // empty.
  if (!Recorded && Register) return Out;
  for (const auto &[Base, Length] : Recorded ? AddedMemory(Log) : TableWindows(Log)) {
    // A sum that wraps is held at the top of the address space: base 0xFFFFFFFFFFFFF000 with
    // length 0x2000 would give 0x1000, and the overlap test would then find nothing.
    const uint64_t End = Base + Length < Base ? UINT64_MAX : Base + Length;
    GcdWindowFacts W{Base, Length, Descriptors(Log.GcdBefore, Base, End, Log), Descriptors(Log.GcdAfter, Base, End, Log)};
    // A recorded call is shown even if the map did not change. A window known only from the table
    // needs that change as evidence.
    if (Recorded || W.Before != W.After) Out.push_back(W);
  }
  return Out;
}

Shown<DsdtFacts> OvmfFiller::Dsdt() {
  const HarnessLog &Log = In.Boot.Log;
  // An absent table means the harness never reported it, while a reported table with no bytes
  // gives empty facts. The two must stay distinct.
  if (!Log.DsdtBefore) return NotShown{"the harness did not report the DSDT (the boot ended before it did)"};
  if (Log.DsdtBefore->Bytes.empty()) return DsdtFacts{};
  report::DsdtState State;
  State.Source = OvmfDsdtSource(In.Prepared);
  State.Address = Log.DsdtBefore->Address;
  State.Length = static_cast<uint32_t>(Log.DsdtBefore->Bytes.size());
  State.Before = Log.DsdtBefore->Bytes;
  if (Log.DsdtAfter) State.After = Log.DsdtAfter->Bytes;
  // The warnings concern the scenario's own table, so they are left out when the firmware's table
  // is the one in use.
  if (In.Prepared.Dsdt && !UsesFirmwareDsdt(In.Prepared.Spec)) State.Warnings = In.Prepared.Dsdt->Warnings;
  DsdtTableFacts D = DsdtTableFor(State);
  if (Log.DsdtFirmware) D.Firmware = FirmwareDsdt(In.Prepared, Log);
  // The boot can stop between the two reports. What was read before it is still shown, with this
  // note.
  if (!Log.DsdtAfter) D.Note = "the harness did not report the DSDT after the boot (the machine stopped first)";
  return DsdtFacts(D);
}

Shown<S3Facts> OvmfFiller::S3() {
  const HarnessLog &Log = In.Boot.Log;
  S3Facts Out;
  for (const auto &[Name, Token] : PcdTokens()) {
    const auto It = Log.Pcds.find(Token);
    // Each known PCD gets a row; one the log does not hold has no value rather than 0.
    Out.Pcds.push_back({Name, It != Log.Pcds.end() ? std::optional(It->second) : std::nullopt});
  }
  if (const auto &R = Log.S3Record) {
    Out.Record = {{R->Address}, R->Record.Value.Locked, R->Record.Value.Closed, {R->Record.Value.Table}, memory::Pages{R->MemoryType}};
  }
  // A close receipt, or a free of this address by the images, means the table has been handed
  // over. Only its address is then shown, and the header is not taken from the log.
  if (const auto &T = Log.S3Table; T && (!Log.Receipts.empty() || FreedByTheImages(Log, T->Address))) {
    Out.Table = {{T->Address}, memory::HandedToSmm{}, std::nullopt};
  } else if (T) {
    const KelS3LibTableHeader &H = T->Header.Value;
    Out.Table = {{T->Address}, memory::Pages{T->MemoryType},
                 S3TableHeaderFacts{H.Signature, H.Version, H.TableSize, H.NextOffset,
                                    T->BoundaryMarker.Present ? std::optional(T->BoundaryMarker.Value) : std::nullopt,
                                    T->EndMarker.Present ? std::optional(T->EndMarker.Value) : std::nullopt}};
  }
  for (const ovmf::HarnessSmmCall &Call : Log.SmmCalls) Out.Messages.push_back(SmmMessageOf(Call.Buffer, Call.Size, Call.Status, Call.Bytes));
  for (const s3receiver::CloseReceipt &R : Log.Receipts) Out.Receipts.push_back({R, false});
  return Out;
}

std::vector<MessageFacts> OvmfFiller::DebugMessages() {
  const HarnessLog &Log = In.Boot.Log;
  std::vector<MessageFacts> Out;
  for (size_t Index = 0; Index < Log.Messages.size(); Index++) {
    std::optional<StepAction> During;
    for (const ovmf::HarnessStep &Step : Log.Steps) {
      // The message range is half open: FirstMessage 4 and EndMessage 7 cover messages 4, 5 and 6.
      // If ranges overlap, the later step in the log wins; a message outside them all has no
      // action.
      if (Index >= Step.FirstMessage && Index < Step.EndMessage) During = ActionOf(Step.Kind);
    }
    Out.push_back({Log.Messages[Index].Level, Log.Messages[Index].Text, During});
  }
  return Out;
}

BootRecord RecordOvmfBoot(const OvmfReportInputs &In) {
  // DispatchFiller replaces only the timeline, DSDT and real firmware sections and inherits the
  // others. Either filler keeps a reference to In, so it must not outlive this call.
  if (In.Dispatch != nullptr) {
    DispatchFiller Filler(In);
    return FillBootRecord(Filler);
  }
  OvmfFiller Filler(In);
  return FillBootRecord(Filler);
}

}  // namespace dxesim
