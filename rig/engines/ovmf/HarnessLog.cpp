/*
 * Turns the debug console's text into a HarnessLog. ForEachLine picks out the complete prefixed
 * lines, HandlerFor chooses a reader by the record's kind, and the matching On overload files the
 * typed record in the log. Order matters: a step record opens a step, and later records attach to
 * the last one opened. A line that throws BadLine is noted as a problem and parsing goes on. Two
 * smaller scans pull out one kind of record each while the text may still be growing.
 */
#include "HarnessLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "HarnessRecordRead.h"

namespace ovmf {

namespace {

constexpr std::string_view kPrefix = harness::out::kLinePrefix;

// The pointer goes into the Steps vector, so it must not be kept past the next push. A record that
// needs a step but has none ends up among the problems.
HarnessStep *CurrentStep(HarnessLog &Log) {
  if (Log.Steps.empty()) throw BadLine("a timeline record outside any step");
  return &Log.Steps.back();
}

// The last step's messages end here; Completed: it ran to its end.
void EndStep(HarnessLog &Log, bool Completed = true) {
  // A step closed with Completed false can be closed again, which moves EndMessage on to take in
  // messages that arrived since. Once it is marked Ended, its range is fixed.
  if (Log.Steps.empty() || Log.Steps.back().Ended) return;
  Log.Steps.back().Ended = Completed;
  Log.Steps.back().EndMessage = Log.Messages.size();
}

// A number as the harness wrote it.
std::string Digits(uint64_t Value) {
  char Text[17];
  std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(Value));
  return Text;
}

// Copies the bytes, so the log does not depend on the record they were read from.
std::vector<uint8_t> Owned(const out::Bytes &B) {
  const auto *Data = static_cast<const uint8_t *>(B.Data);
  return std::vector<uint8_t>(Data, Data + B.Length);
}

// Fills in only what is known at load time; the entry status and HOB counters are added by the
// later entry record.
HarnessLoad Announced(const out::Load &R) {
  HarnessLoad L;
  L.Number = static_cast<unsigned>(R.Number);
  L.Driver = R.Role == out::ImageRole::Driver;
  L.Base = R.Base;
  L.Size = R.Size;
  L.Handle = R.Handle;
  L.ReleaseFlag = R.ReleaseFlag;
  return L;
}

// Where each record lands in the log.
void On(HarnessLog &L, const out::Begin &) { L.Began = true; }
void On(HarnessLog &L, const out::Stopped &) {
  // The stop cut the step short, so it is closed without being marked as ended.
  EndStep(L, false);
  L.ReportedAfterStop = true;
}
void On(HarnessLog &L, const out::Error &R) {
  // The status is in hexadecimal without a prefix, as in "reason (e)".
  L.Error = std::string(R.Why.Data, R.Why.Length) + " (" + Digits(R.Status) + ")";
}
void On(HarnessLog &L, const out::ServiceInstalled &R) { L.Services[R.Which] = R.Status; }
void On(HarnessLog &L, const out::CommBuffer &R) { L.CommBuffer = R.Address; }
void On(HarnessLog &L, const out::PcdWrapper &R) { L.PcdWrapperStatus = R.Status; }
void On(HarnessLog &L, const out::PcdRestored &R) { L.PcdRestoredStatus = R.Status; }
void On(HarnessLog &L, const out::HobCopy &R) { L.HobCopy = R; }
void On(HarnessLog &L, const out::DsdtSwap &R) { L.DsdtSwap = R; }
void On(HarnessLog &L, const out::GcdMap &R) {
  (R.Phase == out::GcdPhase::Before ? L.GcdBeforeStatus : L.GcdAfterStatus) = R.Status;
}
void On(HarnessLog &L, const out::GcdDescriptor &R) {
  (R.Phase == out::GcdPhase::Before ? L.GcdBefore : L.GcdAfter).push_back(R);
}
void On(HarnessLog &L, const out::Dsdt &R) {
  const HarnessTable Table{R.Address, Owned(R.Table)};
  (R.Phase == out::DsdtPhase::Firmware ? L.DsdtFirmware : R.Phase == out::DsdtPhase::Before ? L.DsdtBefore
                                                                                          : L.DsdtAfter) = Table;
}
void On(HarnessLog &L, const out::TimelineBegin &) { L.TimelineBegan = true; }
void On(HarnessLog &L, const out::TimelineEnd &) {
  EndStep(L);
  L.TimelineEnded = true;
}
void On(HarnessLog &L, const out::Step &R) {
  // Closes the previous step before the new one is pushed, since EndStep works on the last
  // element. With five messages so far, the old step ends at 5 and the new one begins at 5, so no
  // message belongs to both.
  EndStep(L);
  HarnessStep S;
  S.Index = static_cast<unsigned>(R.Index);
  S.Repeat = static_cast<unsigned>(R.Repeat);
  S.Kind = R.Kind;
  S.FirstMessage = L.Messages.size();
  L.Steps.push_back(S);
}
void On(HarnessLog &L, const out::Load &R) {
  // Taken before the push, so it is the index the load is about to get, which need not equal the
  // load's own Number. Outside a step this throws first, and the load is not recorded.
  CurrentStep(L)->Load = static_cast<unsigned>(L.Loads.size());
  L.Loads.push_back(Announced(R));
}
void On(HarnessLog &L, const out::LoadFailed &R) { CurrentStep(L)->LoadFailed = R.Status; }
void On(HarnessLog &L, const out::Entry &R) {
  // Matched by Number, because other loads may have been announced between a load and the record
  // of its entry.
  for (HarnessLoad &Load : L.Loads) {
    if (Load.Number != R.Number) continue;
    Load.EntryStatus = R.Status;
    Load.HobPublished = R.HobPublished;
    Load.HobRestored = R.HobRestored;
    return;
  }
  throw BadLine("an entry of a load never announced");
}
void On(HarnessLog &L, const out::ReadyToLock &R) {
  HarnessStep *S = CurrentStep(L);
  S->ReadyToLockByFirmware = R.By == out::ReadyToLockBy::Firmware;
  // Status stays empty when the record carries none, which keeps a missing status apart from a
  // status of zero.
  if (R.Status.Present) S->Status = R.Status.Value;
}
void On(HarnessLog &L, const out::ReadyToBoot &R) { CurrentStep(L)->Status = R.Status; }
void On(HarnessLog &L, const out::Message &R) { L.Messages.push_back({R.Level, std::string(R.Body.Data, R.Body.Length)}); }
void On(HarnessLog &L, const out::SmmCall &R) {
  HarnessSmmCall C{R.Status, R.Buffer, std::nullopt, Owned(R.Content)};
  if (R.Size.Present) C.Size = R.Size.Value;
  L.SmmCalls.push_back(C);
}
void On(HarnessLog &L, const out::SmmReceipt &R) { L.Receipts.push_back(R.Receipt); }
void On(HarnessLog &L, const out::HeapList &R) { L.HeapList = R; }
void On(HarnessLog &L, const out::HeapVersion &R) { L.HeapVersion = R.Version; }
void On(HarnessLog &L, const out::HeapBuffer &R) { L.HeapBuffers.push_back(R); }
void On(HarnessLog &L, const out::HeapBroken &R) { L.HeapBroken = R.Link; }
void On(HarnessLog &L, const out::Pcd &R) { L.Pcds[R.Token] = R.Value; }
void On(HarnessLog &L, const out::S3Record &R) { L.S3Record = R; }
void On(HarnessLog &L, const out::S3Table &R) { L.S3Table = R; }
void On(HarnessLog &L, const out::WindowTable &R) { L.WindowTables[static_cast<unsigned>(R.Load)] = R; }
void On(HarnessLog &L, const out::Done &) { L.Done = true; }
void On(HarnessLog &L, const out::OsStart &) { L.OsStarting = true; }
void On(HarnessLog &L, const out::OsStartFailed &R) { L.OsStartFailed = R.Status; }
void On(HarnessLog &L, const out::HobPublished &R) { L.Firmware.HobPublished = R.Status; }
void On(HarnessLog &L, const out::Image &R) { L.Firmware.Images.push_back(Owned(R.File)); }
void On(HarnessLog &L, const out::Dispatch &R) {
  HarnessFirmwareRun &F = L.Firmware;
  // The image's own "image" record came just before.
  const size_t Before = F.Images.empty() ? 0 : F.Images.size() - 1;
  // The image's own record is not counted: with three images seen, ImagesBefore is 2. The last
  // field is true as long as no end-of-DXE record has arrived.
  F.Dispatches.push_back({static_cast<unsigned>(R.Number), Owned(R.File), Owned(R.Volume), R.Parent, Before, !F.EndOfDxeStep});
}
// Holds the number of steps begun so far. Zero is a real answer, so the optional tells "before any
// step" from "never came".
void On(HarnessLog &L, const out::EndOfDxe &) { L.Firmware.EndOfDxeStep = L.Steps.size(); }
void On(HarnessLog &L, const out::FirmwareStep &R) {
  // Ends the running step but opens none, so messages from here to the next step record belong to
  // no step.
  EndStep(L);
  L.Firmware.UnscheduledSteps.push_back(R.Kind);
}
void On(HarnessLog &L, const out::BootCurrent &R) {
  L.Firmware.BootOptions.emplace_back(R.Number.Present ? std::optional<uint16_t>(R.Number.Value) : std::nullopt,
                                      std::string(R.Description.Data, R.Description.Length));
}
void On(HarnessLog &L, const out::BootOption &) { L.Firmware.BootOption = true; }
void On(HarnessLog &L, const out::Protocol &R) {
  // The GUID is kept as its raw bytes in memory order, not as text.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&R.Guid.Value);
  L.Firmware.Protocols.emplace_back(std::vector<uint8_t>(Bytes, Bytes + sizeof R.Guid.Value), R.Status);
}
void On(HarnessLog &L, const out::Recording &R) { L.RecordingStatus = R.Status; }
void On(HarnessLog &L, const out::RecordingRemoved &R) { L.RecordingRemoved = R.Status; }
void On(HarnessLog &L, const out::FirmwareSmmCommunication &R) { L.FirmwareSmmCommunication = R.Interface; }
void On(HarnessLog &L, const out::Call &R) {
  HarnessCall C;
  C.Sequence = R.Sequence;
  C.Service = slots::kSlotNames[static_cast<size_t>(R.Service)];
  C.Depth = static_cast<unsigned>(R.Depth);
  C.Load = static_cast<unsigned>(R.Load);
  C.Site = R.Site;
  C.Injected = R.End == out::CallEnd::Injected;
  C.StoppedInside = R.End == out::CallEnd::StoppedInside;
  if (R.Result.Present) C.Result = R.Result.Value;
  // Checked before the call is pushed, so a bad line adds no half-filled call. Arguments of 24
  // bytes give three values.
  if (R.Args.Length % 8 != 0) throw BadLine("call arguments that are not 64-bit values");
  C.Args.resize(R.Args.Length / 8);
  std::memcpy(C.Args.data(), R.Args.Data, R.Args.Length);
  if (R.Guid.Present) std::memcpy(C.Guid.emplace().data(), &R.Guid.Value.Value, sizeof(EFI_GUID));
  if (R.Output.Present) C.Output = R.Output.Value;
  // The last step begun when the record was written; a call recorded before the first step has
  // none. An index stays valid while Steps grows, where a pointer would not.
  if (!L.Steps.empty()) C.Step = L.Steps.size() - 1;
  L.Calls.push_back(C);
}

using Handler = void (*)(HarnessLog &, const RecordLine &);

// Gives each record type a function of the same signature, so that HandlerFor can return any of
// them. Storage lasts only for this call, which is why handlers copy text and bytes they keep.
template <class R>
void Handle(HarnessLog &Log, const RecordLine &Line) {
  RecordStorage Storage;
  On(Log, ReadRecord<R>(Line, Storage));
}

// Every record kind of the harness has its handler above.
Handler HandlerFor(std::string_view Kind) {
#define HARNESS_OUTPUT_HANDLER(R) \
  if (Kind == out::R::kKind) return Handle<out::R>;
  // Expands to one comparison per record kind. A kind added to the list needs an On overload that
  // accepts it, or this does not compile.
  HARNESS_OUTPUT_RECORDS(HARNESS_OUTPUT_HANDLER)
#undef HARNESS_OUTPUT_HANDLER
  throw BadLine("an unknown record");
}

// Calls Each for every complete line that begins with the prefix, from From
// on, with the line after the prefix.
template <typename F>
size_t ForEachLine(const std::string &Text, size_t From, F &&Each) {
  // At stays at the start of the first line without a newline and is returned, so a later scan can
  // resume there. For "a\nDXH b" that is offset 2. The views passed to Each point into Text.
  size_t At = From;
  for (;;) {
    const size_t End = Text.find('\n', At);
    if (End == std::string::npos) return At;
    std::string_view Line(Text.data() + At, End - At);
    // Takes off the carriage return of a CR LF ending, which would otherwise become part of the
    // record.
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.substr(0, kPrefix.size()) == kPrefix) Each(Line.substr(kPrefix.size()));
    At = End + 1;
  }
}

// Caps what is quoted, so one damaged line cannot swell the problem list.
std::string Quoted(std::string_view Line) { return std::string(kPrefix) + std::string(Line.substr(0, 116)); }

}  // namespace

HarnessLog ParseHarnessLog(const std::string &Debugcon) {
  HarnessLog Log;
  ForEachLine(Debugcon, 0, [&](std::string_view Line) {
    try {
      const RecordLine Record(Line);
      // BadLine from the line's own parsing, the lookup or the handler lands in the same catch, so
      // one bad line does not stop the rest.
      HandlerFor(Record.Kind())(Log, Record);
    } catch (const BadLine &E) {
      Log.Problems.push_back(std::string(E.what()) + ": " + Quoted(Line));
    }
  });
  // Without an end record the last step may have been cut off: it gets its message range but is
  // not marked as ended.
  if (!Log.TimelineEnded) EndStep(Log, false);
  // Each call is written when it returns: a notify's calls before the call it ran in.
  std::stable_sort(Log.Calls.begin(), Log.Calls.end(),
                   [](const HarnessCall &A, const HarnessCall &B) { return A.Sequence < B.Sequence; });
  return Log;
}

std::optional<uint64_t> StopReportEntry(const std::string &Debugcon) {
  std::optional<uint64_t> Entry;
  ForEachLine(Debugcon, 0, [&](std::string_view Line) {
    try {
      const RecordLine Record(Line);
      RecordStorage Storage;
      // The first begin record that can be read wins. The result is empty while none has been
      // written in full, so the caller can ask again as the text grows.
      if (!Entry && Record.Kind() == out::Begin::kKind) Entry = ReadRecord<out::Begin>(Record, Storage).ReportAfterStop;
    } catch (const BadLine &) {
      // ParseHarnessLog reports it
    }
  });
  return Entry;
}

// Passing the returned Next back as From yields each record once, provided the text only grows at
// its end. A line still being written is left for the next call, while an unreadable one is
// skipped for good.
std::vector<HarnessLoad> LoadsAnnounced(const std::string &Debugcon, size_t From, size_t *Next) {
  std::vector<HarnessLoad> Loads;
  *Next = ForEachLine(Debugcon, From, [&](std::string_view Line) {
    try {
      const RecordLine Record(Line);
      RecordStorage Storage;
      if (Record.Kind() == out::Load::kKind) Loads.push_back(Announced(ReadRecord<out::Load>(Record, Storage)));
    } catch (const BadLine &) {
      // ParseHarnessLog reports it
    }
  });
  return Loads;
}

}  // namespace ovmf
