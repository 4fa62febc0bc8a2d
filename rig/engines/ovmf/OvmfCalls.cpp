/*
 * Turns the calls the harness logged into the report's trace, event list and derived facts. The
 * functions under the anonymous namespace are independent passes over Log.Calls in recorded order,
 * and they leave the log unchanged. The trace goes through a sim::CallRecord, so
 * report::TraceCallOf can build its entries from the simulator's own type. The two functions that
 * report notify functions build a FunctionNames from the log's loads and the link maps. Arguments
 * are picked by position in the service's UEFI or PI prototype, so each use is guarded by a check
 * of Args.size().
 */
#include "OvmfCalls.h"

#include "OvmfReport.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "dxesim/Numbers.h"
#include "report/RecordFacts.h"
#include "report/ReportNames.h"
#include "sim/Services.h"
#include "support/LinkMap.h"
#include "uefi/UefiSpec.h"

namespace dxesim {

namespace {

// The image of a load and the offset in it.
std::string SiteOf(const ovmf::HarnessLog &Log, const ovmf::HarnessCall &C) {
  for (const ovmf::HarnessLoad &L : Log.Loads) {
    // C.Load is matched against the load's own Number, not its position in the vector; a call
    // whose number is not among the loads gets the plain text below.
    if (L.Number == C.Load) return std::string(L.Driver ? "DeviceWindowDxe.efi" : "KelS3SaveLibImage.efi") + "+" + Hex(C.Site);
  }
  return "load " + std::to_string(C.Load) + "+" + Hex(C.Site);
}

// A recorded call as the simulated platform's log holds one; none for a
// service the slot list does not know.
std::optional<sim::CallRecord> CallRecordOf(const ovmf::HarnessCall &C, uint64_t Sequence) {
  sim::CallRecord R;
  R.Sequence = Sequence;
  R.Id = sim::FindService(C.Service);
  if (R.Id == sim::ServiceId::Count) return std::nullopt;
  R.Args = C.Args;
  // A call with no logged result carries 0, the value of EFI_SUCCESS; whether it stopped inside is
  // told by Completed.
  R.Result = C.Result.value_or(0);
  R.Depth = C.Depth;
  R.Injected = C.Injected;
  R.Completed = !C.StoppedInside;
  // Copies 16 bytes, so a logged GUID must hold at least that many.
  if (C.Guid) std::memcpy(&R.Guid.emplace(), C.Guid->data(), sizeof(EFI_GUID));
  return R;
}

// The named functions of each load, by address.
class FunctionNames {
 public:
  // Builds the address table up front: each named function's offset from its role's link map is
  // added to the base of every load of that role. With a base of 0x7E000000 and an offset of
  // 0x1240, the name is found at 0x7E001240.
  FunctionNames(const ovmf::HarnessLog &Log, const ImageMaps &Maps) : Loads(Log.Loads.size()) {
    std::map<bool, std::map<std::string, uint32_t>> ByRole;
    for (const bool Driver : {true, false}) {
      auto Map = support::ReadLinkMap(Driver ? Maps.Driver : Maps.S3LibraryOnly);
      // A map that cannot be read leaves its role without names, and addresses in that image are
      // then described by load and address.
      if (Map) ByRole[Driver] = *Map;
    }
    for (const ovmf::HarnessLoad &L : Log.Loads) {
      for (const char *Function : report::NamedFunctions()) {
        const auto &Map = ByRole[L.Driver];
        if (const auto It = Map.find(Function); It != Map.end()) Names[L.Base + It->second] = {Function, L.Number};
      }
      Ranges.push_back(L);
    }
  }
  std::string Of(uint64_t Address) const {
    // Only a function's exact start address matches; an address further inside it falls through to
    // the range search.
    if (const auto It = Names.find(Address); It != Names.end()) {
      return It->second.first + (Loads > 1 ? " (load " + std::to_string(It->second.second) + ")" : "");
    }
    for (const ovmf::HarnessLoad &L : Ranges) {
      // The first test keeps the unsigned subtraction from wrapping. The end is exclusive: base
      // 0x1000 with size 0x200 covers 0x1000 to 0x11FF.
      if (Address >= L.Base && Address - L.Base < L.Size) return "code of load " + std::to_string(L.Number) + " at " + Hex(Address);
    }
    return Hex(Address) + ", outside the images";
  }

 private:
  size_t Loads;
  std::map<uint64_t, std::pair<std::string, unsigned>> Names;
  std::vector<ovmf::HarnessLoad> Ranges;
};

// A missing result counts as failure, and so does a warning status, since only 0 passes.
bool Succeeded(const ovmf::HarnessCall &C) { return C.Result && *C.Result == 0; }

}  // namespace

// The phase a call was made in: the entry of the load whose step it came in,
// else a notification during the step (its action).
std::string PhaseOf(const ovmf::HarnessLog &Log, const ovmf::HarnessCall &C) {
  if (!C.Step) return "before the timeline";
  const ovmf::HarnessStep &S = Log.Steps[*C.Step];
  // The step holds a position in Log.Loads, while the call holds a load number, so the position
  // has to be looked up before the two are compared.
  if (S.Load && Log.Loads[*S.Load].Number == C.Load) return "entry of load " + std::to_string(C.Load);
  const std::optional<report::StepAction> Action = ActionOf(S.Kind);
  return "notification at step " + std::to_string(*C.Step + 1) +
         (Action ? std::string(" (") + report::StepActionText(*Action) + ")" : std::string());
}

std::vector<report::TraceCallFacts> OvmfTrace(const ovmf::HarnessLog &Log) {
  std::vector<report::TraceCallFacts> Out;
  for (const ovmf::HarnessCall &C : Log.Calls) {
    // Numbering by Out.size() leaves no gaps: if the second of three calls is unknown, the third
    // gets sequence 1.
    const std::optional<sim::CallRecord> Record = CallRecordOf(C, Out.size());
    if (!Record) continue;
    Out.push_back(report::TraceCallOf(*Record));
    Out.back().Site = SiteOf(Log, C);
    Out.back().Phase = PhaseOf(Log, C);
  }
  return Out;
}

std::vector<report::EventFacts> OvmfEvents(const ovmf::HarnessLog &Log, const ImageMaps &Maps) {
  const FunctionNames Names(Log, Maps);
  std::vector<report::EventFacts> Events;
  for (const ovmf::HarnessCall &C : Log.Calls) {
    const bool Ex = C.Service == "BootServices.CreateEventEx";
    // Args[2] is the notify function; events created without one are left out. Output holds the
    // new event's handle, by which the later close and signal calls find the entry.
    if ((Ex || C.Service == "BootServices.CreateEvent") && Succeeded(C) && C.Output && C.Args.size() >= 3 && C.Args[2] != 0) {
      report::EventFacts E{{*C.Output}, static_cast<uint32_t>(C.Args[0]), C.Args[1], Names.Of(C.Args[2]), false, std::nullopt, 0};
      // Only CreateEventEx takes an event group. The comma runs emplace first, so the copy has
      // storage to write to.
      if (Ex && C.Guid) E.Group.emplace(), std::memcpy(&*E.Group, C.Guid->data(), sizeof(EFI_GUID));
      Events.push_back(E);
    }
    if (C.Service == "BootServices.CloseEvent" && Succeeded(C) && !C.Args.empty()) {
      // The |= keeps an event closed once any successful close has named its handle.
      for (report::EventFacts &E : Events) E.Closed |= E.Handle.Value == C.Args[0];
    }
    if (C.Service == "BootServices.SignalEvent" && !C.Args.empty()) {
      for (report::EventFacts &E : Events) E.Signalled += E.Handle.Value == C.Args[0];
    }
  }
  return Events;
}

std::vector<std::string> OvmfReadyToBootNotify(const ovmf::HarnessLog &Log, const ImageMaps &Maps) {
  const FunctionNames Names(Log, Maps);
  std::vector<std::string> Notify;
  for (const ovmf::HarnessCall &C : Log.Calls) {
    if (C.Service == "BootServices.CreateEventEx" && C.Args.size() >= 5 && C.Args[1] == TPL_NOTIFY) {
      // Matches are kept in call order without removing duplicates, so two loads registering the
      // same function give two entries.
      Notify.push_back(Names.Of(C.Args[2]));
    }
  }
  return Notify;
}

std::vector<std::pair<uint64_t, uint64_t>> AddedMemory(const ovmf::HarnessLog &Log) {
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const ovmf::HarnessCall &C : Log.Calls) {
    // The arguments are type, base and length; a zero length describes no range and is skipped.
    if (C.Service != "DxeServices.AddMemorySpace" || C.Args.size() < 3 || C.Args[2] == 0) continue;
    const std::pair<uint64_t, uint64_t> W{C.Args[1], C.Args[2]};
    // Only an identical base and length is dropped, so overlapping ranges stay separate. The
    // linear search keeps the order of first appearance.
    if (std::find(Windows.begin(), Windows.end(), W) == Windows.end()) Windows.push_back(W);
  }
  return Windows;
}

bool FreedByTheImages(const ovmf::HarnessLog &Log, uint64_t Address) {
  // The whole log is searched, so a match does not say when the pool was freed relative to other
  // calls.
  return std::any_of(Log.Calls.begin(), Log.Calls.end(), [&](const ovmf::HarnessCall &C) {
    return C.Service == "BootServices.FreePool" && Succeeded(C) && !C.Args.empty() && C.Args[0] == Address;
  });
}

std::vector<std::string> RecordingFacts(const ovmf::HarnessLog &Log) {
  std::vector<std::string> Out;
  if (Log.RecordingStatus) {
    Out.push_back("the images' calls were recorded by wrappers in front of the boot services, the DXE services and the "
                  "protocols they located (" + std::to_string(Log.Calls.size()) + " calls; put in place: " +
                  StatusName(*Log.RecordingStatus) + ", taken away: " +
                  (Log.RecordingRemoved ? StatusName(*Log.RecordingRemoved) : std::string("not reached")) + ")");
  }
  // Without the firmware's protocol there is nothing to say about SMM, and only the recording
  // fact, if any, is returned.
  if (!Log.FirmwareSmmCommunication) return Out;
  std::string Answers;
  for (const ovmf::HarnessCall &C : Log.Calls) {
    if (C.Service != "SmmCommunication.Communicate") continue;
    // Lists one answer per Communicate call, in call order; Answers staying empty is what later
    // selects the "no message" wording.
    Answers += (Answers.empty() ? "" : ", ") + (C.Result ? StatusName(*C.Result) : std::string("no answer"));
  }
  Out.push_back("the firmware has SMM and its own SMM communication protocol (at " + Hex(*Log.FirmwareSmmCommunication) +
                "); the harness installed none and no receiver of ours runs in SMM: " +
                (Answers.empty() ? std::string("no message was sent") : "the messages went into SMM, which answered " + Answers));
  return Out;
}

}  // namespace dxesim
