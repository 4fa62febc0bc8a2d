#include "HarnessLog.h"

#include <algorithm>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace ovmf {

namespace {

constexpr char kPrefix[] = "DXH ";

struct BadLine : std::runtime_error {
  using std::runtime_error::runtime_error;
};

unsigned Digit(char C) {
  if (C >= '0' && C <= '9') return static_cast<unsigned>(C - '0');
  if (C >= 'a' && C <= 'f') return static_cast<unsigned>(C - 'a' + 10);
  throw BadLine("not a hexadecimal digit");
}

class Fields {
 public:
  explicit Fields(const std::string &Line) {
    std::istringstream In(Line);
    for (std::string Word; In >> Word;) Words.push_back(Word);
  }
  const std::string &Kind() const { return Words.at(1); }
  size_t Count() const { return Words.size() - 2; }
  const std::string &Text(size_t Index) const {
    if (Index + 2 >= Words.size()) throw BadLine("a field is missing");
    return Words[Index + 2];
  }
  bool Dash(size_t Index) const { return Text(Index) == "-"; }
  uint64_t Hex(size_t Index) const {
    const std::string &W = Text(Index);
    if (W.empty() || W.size() > 16) throw BadLine("not a 64-bit number");
    uint64_t Value = 0;
    for (char C : W) Value = Value << 4 | Digit(C);
    return Value;
  }
  std::vector<uint8_t> Bytes(size_t Index) const {
    const std::string &W = Text(Index);
    if (W == "-") return {};
    if (W.size() % 2 != 0) throw BadLine("an odd number of hexadecimal digits");
    std::vector<uint8_t> Out;
    for (size_t At = 0; At < W.size(); At += 2) Out.push_back(static_cast<uint8_t>(Digit(W[At]) << 4 | Digit(W[At + 1])));
    return Out;
  }
  std::string Unescaped(size_t Index) const {
    const std::string &W = Text(Index);
    std::string Out;
    for (size_t At = 0; At < W.size(); At++) {
      if (W[At] != '\\') {
        Out += W[At];
        continue;
      }
      if (At + 3 >= W.size()) throw BadLine("a cut escape");
      if (W[At + 1] != 'x') throw BadLine("an unknown escape");
      Out += static_cast<char>(Digit(W[At + 2]) << 4 | Digit(W[At + 3]));
      At += 3;
    }
    return Out;
  }

 private:
  std::vector<std::string> Words;
};

HarnessStep *CurrentStep(HarnessLog &Log) {
  if (Log.Steps.empty()) throw BadLine("a timeline record outside any step");
  return &Log.Steps.back();
}

// The last step's messages end here; Completed: it ran to its end.
void EndStep(HarnessLog &Log, bool Completed = true) {
  if (Log.Steps.empty() || Log.Steps.back().Ended) return;
  Log.Steps.back().Ended = Completed;
  Log.Steps.back().EndMessage = Log.Messages.size();
}

GcdDescriptor Descriptor(const Fields &F) {
  return GcdDescriptor{F.Hex(1), F.Hex(2), F.Hex(3), F.Hex(4), static_cast<uint32_t>(F.Hex(5)), F.Hex(6)};
}

HarnessLoad LoadRecord(const Fields &F) {
  HarnessLoad L;
  L.Number = static_cast<unsigned>(F.Hex(0));
  L.Driver = F.Text(1) == "driver";
  L.Base = F.Hex(2);
  L.Size = F.Hex(3);
  L.Handle = F.Hex(4);
  L.ReleaseFlag = F.Hex(5);
  return L;
}

void Entry(HarnessLog &Log, const Fields &F) {
  const unsigned Number = static_cast<unsigned>(F.Hex(0));
  for (HarnessLoad &L : Log.Loads) {
    if (L.Number != Number) continue;
    L.EntryStatus = F.Hex(1);
    L.HobPublished = F.Hex(2);
    L.HobRestored = F.Hex(3);
    return;
  }
  throw BadLine("an entry of a load never announced");
}

void Receipt(HarnessLog &Log, const Fields &F) {
  HarnessSmmReceipt R;
  R.Command = static_cast<uint32_t>(F.Hex(0));
  R.PrivateData = F.Hex(1);
  for (size_t Index = 2; Index < F.Count() && Index < 8; Index++) R.Fields.push_back(F.Hex(Index));
  if (F.Count() > 8 && !F.Dash(8)) R.EndMarker = static_cast<uint16_t>(F.Hex(8));
  if (F.Count() > 9 && !F.Dash(9)) R.BoundaryMarker = static_cast<uint32_t>(F.Hex(9));
  Log.Receipts.push_back(R);
}

void S3Table(HarnessLog &Log, const Fields &F) {
  HarnessTableRead T{F.Hex(0), F.Bytes(1), static_cast<uint32_t>(F.Hex(2)), std::nullopt, std::nullopt};
  if (!F.Dash(3)) T.Boundary = F.Bytes(3);
  if (!F.Dash(4)) T.End = F.Bytes(4);
  Log.S3Table = T;
}

// "call <sequence> <service> <depth> <load> <flags> <result|-> <arguments> <guid|-> <output|->"
// (harness/CallRecorder.cpp); flags: 1 a planned failure answered, 2 stopped inside.
void Call(HarnessLog &Log, const Fields &F) {
  HarnessCall C;
  C.Sequence = F.Hex(0);
  C.Service = F.Text(1);
  C.Depth = static_cast<unsigned>(F.Hex(2));
  C.Load = static_cast<unsigned>(F.Hex(3));
  C.Injected = (F.Hex(4) & 1) != 0;
  C.StoppedInside = (F.Hex(4) & 2) != 0;
  if (!F.Dash(5)) C.Result = F.Hex(5);
  const std::vector<uint8_t> Args = F.Bytes(6);
  if (Args.size() % 8 != 0) throw BadLine("call arguments that are not 64-bit values");
  for (size_t At = 0; At < Args.size(); At += 8) {
    uint64_t Value = 0;
    for (size_t Byte = 0; Byte < 8; Byte++) Value |= uint64_t{Args[At + Byte]} << (8 * Byte);
    C.Args.push_back(Value);
  }
  if (!F.Dash(7)) {
    const std::vector<uint8_t> Guid = F.Bytes(7);
    if (Guid.size() != 16) throw BadLine("a GUID that is not 16 bytes");
    C.Guid.emplace();
    std::copy(Guid.begin(), Guid.end(), C.Guid->begin());
  }
  if (!F.Dash(8)) C.Output = F.Hex(8);
  if (!Log.Steps.empty()) C.Step = Log.Steps.size() - 1;
  Log.Calls.push_back(C);
}

using Handler = std::function<void(HarnessLog &, const Fields &)>;

const std::map<std::string, Handler> &Handlers() {
  static const std::map<std::string, Handler> kHandlers = {
      {"begin", [](HarnessLog &L, const Fields &) { L.Began = true; }},
      {"stopped", [](HarnessLog &L, const Fields &) {
         EndStep(L, false);
         L.ReportedAfterStop = true;
       }},
      {"error", [](HarnessLog &L, const Fields &F) { L.Error = F.Unescaped(1) + " (" + F.Text(0) + ")"; }},
      {"service", [](HarnessLog &L, const Fields &F) { L.Services[F.Text(0)] = F.Hex(1); }},
      {"comm-buffer", [](HarnessLog &L, const Fields &F) { L.CommBuffer = F.Hex(0); }},
      {"pcd-wrapper", [](HarnessLog &L, const Fields &F) { L.PcdWrapperStatus = F.Hex(0); }},
      {"pcd-restored", [](HarnessLog &L, const Fields &F) { L.PcdRestoredStatus = F.Hex(0); }},
      {"hob-copy", [](HarnessLog &L, const Fields &F) {
         L.HobOriginal = F.Hex(0);
         L.HobCopy = F.Hex(1);
         L.HobBytesAdded = F.Hex(3);
         L.HobsLeftToFirmware = F.Hex(4);
       }},
      {"dsdt-swap", [](HarnessLog &L, const Fields &F) {
         std::vector<uint64_t> V;
         for (size_t Index = 0; Index < F.Count(); Index++) V.push_back(F.Hex(Index));
         L.DsdtSwap = V;
       }},
      {"gcd-map", [](HarnessLog &L, const Fields &F) {
         (F.Text(0) == "before" ? L.GcdBeforeStatus : L.GcdAfterStatus) = F.Hex(1);
       }},
      {"gcd", [](HarnessLog &L, const Fields &F) {
         (F.Text(0) == "before" ? L.GcdBefore : L.GcdAfter).push_back(Descriptor(F));
       }},
      {"dsdt", [](HarnessLog &L, const Fields &F) {
         auto Table = std::make_pair(F.Hex(1), F.Count() > 2 ? F.Bytes(2) : std::vector<uint8_t>{});
         const std::string Phase = F.Text(0);
         (Phase == "firmware" ? L.DsdtFirmware : Phase == "before" ? L.DsdtBefore : L.DsdtAfter) = Table;
       }},
      {"timeline-begin", [](HarnessLog &L, const Fields &) { L.TimelineBegan = true; }},
      {"timeline-end", [](HarnessLog &L, const Fields &) { EndStep(L); L.TimelineEnded = true; }},
      {"step", [](HarnessLog &L, const Fields &F) {
         EndStep(L);
         HarnessStep S;
         S.Kind = static_cast<uint32_t>(F.Hex(2));
         S.FirstMessage = L.Messages.size();
         L.Steps.push_back(S);
       }},
      {"load", [](HarnessLog &L, const Fields &F) {
         CurrentStep(L)->Load = static_cast<unsigned>(L.Loads.size());
         L.Loads.push_back(LoadRecord(F));
       }},
      {"load-failed", [](HarnessLog &L, const Fields &F) { CurrentStep(L)->LoadFailed = F.Hex(1); }},
      {"entry", Entry},
      {"ready-to-lock", [](HarnessLog &L, const Fields &F) {
         HarnessStep *S = CurrentStep(L);
         S->ReadyToLockByFirmware = F.Text(0) == "firmware";
         if (!*S->ReadyToLockByFirmware) S->Status = F.Hex(1);
       }},
      {"ready-to-boot", [](HarnessLog &L, const Fields &F) { CurrentStep(L)->Status = F.Hex(0); }},
      {"msg", [](HarnessLog &L, const Fields &F) {
         L.Messages.push_back({F.Hex(0), F.Count() > 1 ? F.Unescaped(1) : ""});
       }},
      {"smm", [](HarnessLog &L, const Fields &F) {
         HarnessSmmCall C{F.Hex(0), F.Hex(1), std::nullopt, F.Bytes(3)};
         if (!F.Dash(2)) C.Size = F.Hex(2);
         L.SmmCalls.push_back(C);
       }},
      {"smm-receipt", Receipt},
      {"heap-list", [](HarnessLog &L, const Fields &F) {
         L.HeapStatus = F.Hex(0);
         L.HeapInstances = F.Hex(1);
         L.HeapProtocol = F.Hex(2);
       }},
      {"heap-version", [](HarnessLog &L, const Fields &F) { L.HeapVersion = F.Hex(0); }},
      {"heap-buffer", [](HarnessLog &L, const Fields &F) {
         L.HeapBuffers.push_back({F.Hex(0), F.Bytes(1), static_cast<uint32_t>(F.Hex(2))});
       }},
      {"heap-broken", [](HarnessLog &L, const Fields &F) { L.HeapBroken = F.Hex(0); }},
      {"pcd", [](HarnessLog &L, const Fields &F) { L.Pcds[static_cast<uint32_t>(F.Hex(0))] = F.Hex(1); }},
      {"s3-record", [](HarnessLog &L, const Fields &F) {
         L.S3Record = HarnessTableRead{F.Hex(0), F.Bytes(1), static_cast<uint32_t>(F.Hex(2)), std::nullopt, std::nullopt};
       }},
      {"s3-table", S3Table},
      {"window-table", [](HarnessLog &L, const Fields &F) {
         L.WindowTables[static_cast<unsigned>(F.Hex(0))] = {F.Bytes(1), F.Bytes(2)};
       }},
      {"call", Call},
      {"recording", [](HarnessLog &L, const Fields &F) { L.RecordingStatus = F.Hex(0); }},
      {"recording-removed", [](HarnessLog &L, const Fields &F) { L.RecordingRemoved = F.Hex(0); }},
      {"done", [](HarnessLog &L, const Fields &) { L.Done = true; }},
      {"os-start", [](HarnessLog &L, const Fields &) { L.OsStarting = true; }},
      {"os-start-failed", [](HarnessLog &L, const Fields &F) { L.OsStartFailed = F.Hex(0); }},
  };
  return kHandlers;
}

// Calls Each for every complete line that begins with the prefix, from From on.
template <typename F>
size_t ForEachLine(const std::string &Text, size_t From, F &&Each) {
  size_t At = From;
  for (;;) {
    const size_t End = Text.find('\n', At);
    if (End == std::string::npos) return At;
    std::string Line = Text.substr(At, End - At);
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.rfind(kPrefix, 0) == 0) Each(Line);
    At = End + 1;
  }
}

}  // namespace

HarnessLog ParseHarnessLog(const std::string &Debugcon) {
  HarnessLog Log;
  ForEachLine(Debugcon, 0, [&](const std::string &Line) {
    try {
      const Fields F(Line);
      const auto It = Handlers().find(F.Kind());
      if (It == Handlers().end()) throw BadLine("an unknown record");
      It->second(Log, F);
    } catch (const BadLine &E) {
      Log.Problems.push_back(std::string(E.what()) + ": " + Line.substr(0, 120));
    } catch (const std::out_of_range &) {
      Log.Problems.push_back("a record without its kind: " + Line.substr(0, 120));
    }
  });
  if (!Log.TimelineEnded) EndStep(Log, false);
  // Each call is written when it returns: a notify's calls before the call it ran in.
  std::stable_sort(Log.Calls.begin(), Log.Calls.end(),
                   [](const HarnessCall &A, const HarnessCall &B) { return A.Sequence < B.Sequence; });
  return Log;
}

std::optional<uint64_t> StopReportEntry(const std::string &Debugcon) {
  std::optional<uint64_t> Entry;
  ForEachLine(Debugcon, 0, [&](const std::string &Line) {
    if (Entry || Line.rfind("DXH begin ", 0) != 0) return;
    try {
      Entry = Fields(Line).Hex(0);
    } catch (const BadLine &) {
      // ParseHarnessLog reports it
    }
  });
  return Entry;
}

std::vector<HarnessLoad> LoadsAnnounced(const std::string &Debugcon, size_t From, size_t *Next) {
  std::vector<HarnessLoad> Loads;
  *Next = ForEachLine(Debugcon, From, [&](const std::string &Line) {
    if (Line.rfind("DXH load ", 0) != 0) return;
    try {
      Loads.push_back(LoadRecord(Fields(Line)));
    } catch (const BadLine &) {
      // ParseHarnessLog reports it
    }
  });
  return Loads;
}

}  // namespace ovmf
