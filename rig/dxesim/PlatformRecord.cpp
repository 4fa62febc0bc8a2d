// The boot record filled from the platform (the host and image engines):
// every section reads what the platform recorded or holds; nothing here
// decides what the driver should have done, except the path, which is worked
// out from the signature and then checked against the notify function the
// driver registered.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include "AmlFile.h"
#include "AmlInspect.h"
#include "DriverSymbols.h"
#include "Numbers.h"
#include "OsSection.h"
#include "Report.h"
#include "StopCodeNames.h"
#include "HeapBufferList.h"
#include "Library/BaseLib.h"
#include "KelS3Lib.h"
#include "report/RecordFacts.h"
#include "report/RecordFiller.h"
#include "report/ReportJson.h"
#include "report/ReportNames.h"
#include "sim/GuidUtil.h"
#include "binding/Contract.h"
#include "binding/Guids.h"

namespace dxesim {

namespace {

using namespace report;

// A handle value that OwnerOf reports as another image, neither one of the loads nor the core.
constexpr uint64_t kOtherImageHandle = 0x0BADC0DE;
// Bounds the walk over the driver's list, so a list that loops without passing its head ends in an
// error and not in an endless loop.
constexpr size_t kHeapWalkLimit = 4096;

// Memory the report may read: platform memory and the loaded images.
class Memory {
 public:
  explicit Memory(sim::Platform &P) : P_(P) {}
  bool Readable(uint64_t Address, uint64_t Length) const {
    // Refuses a range that wraps past the top of the address space, such as 0xFFFFFFFFFFFFFFF8
    // with length 16, which the comparisons below would misjudge.
    if (Address + Length < Address) return false;
    bool InImage = false;
    for (const sim::EntryResult &Entry : P_.Entries()) {
      const sim::LoadedImage &Image = Entry.Image;
      if (Address + Length <= Image.Base || Address >= Image.Base + Image.Size) continue;
      // Touching an unloaded image anywhere makes the range unreadable at once, even if another
      // image or the arena would contain it.
      if (Image.Unloaded) return false;  // freed by the core
      // The range must lie wholly inside one image. A range that only straddles its edge must be
      // contained in the arena to be read.
      InImage = InImage || (Address >= Image.Base && Address + Length <= Image.Base + Image.Size);
    }
    return InImage || sim::Arena::Instance().Contains(Address, Length);
  }
  template <typename T>
  std::optional<T> Read(uint64_t Address) const {
    if (!Readable(Address, sizeof(T))) return std::nullopt;
    T Value;
    // Simulated addresses are used directly as addresses in this process. The copy also works for
    // an address that is not aligned for T.
    std::memcpy(&Value, reinterpret_cast<const void *>(static_cast<uintptr_t>(Address)), sizeof(T));
    return Value;
  }

 private:
  sim::Platform &P_;
};

// The image loads and their symbols.
struct DriverLoad {
  size_t Load = 0;  // 1-based among all loads
  bool Driver = false;  // the whole driver, not an image with the S3 save library only
  // Borrowed from the platform's list of entries, so the platform must outlive the load and the
  // list must not change while it is in use.
  const sim::EntryResult *Entry = nullptr;
  std::unique_ptr<DriverSymbols> Symbols;
};

// Pairs the timeline's loading steps with the platform's entries by position, so both must be in
// the same order. With the steps load, ready to lock, load, the loads are numbered 1 and 2 and
// take Entries()[0] and Entries()[1].
std::vector<DriverLoad> ImageLoads(sim::Platform &P, const std::vector<StepOutcome> &Steps) {
  std::vector<DriverLoad> Loads;
  size_t Index = 0;
  for (const StepOutcome &Step : Steps) {
    // Steps that loaded nothing or did not run take no number; counting them would shift each
    // later load onto the wrong entry.
    if (!Step.Entry || !Step.Ran) continue;
    Index++;
    DriverLoad Load;
    Load.Load = Index;
    Load.Driver = Step.Action == "load driver";
    Load.Entry = &P.Entries()[Index - 1];
    Load.Symbols = std::make_unique<DriverSymbols>(Load.Entry->Image);
    Loads.push_back(std::move(Load));
  }
  return Loads;
}

// A name for an address the driver handed the platform: a driver function
// where the symbols tell, else the platform's own description.
std::string NameOf(sim::Platform &P, const std::vector<DriverLoad> &Loads, uint64_t Address) {
  for (const DriverLoad &Load : Loads) {
    if (!Load.Symbols || !Load.Symbols->Available()) continue;
    for (const char *Function : NamedFunctions()) {
      if (Load.Symbols->Find(Function) == Address) {
        // The load number is added only when there are several loads, where the same function name
        // could mean more than one image.
        return std::string(Function) + (Loads.size() > 1 ? " (load " + std::to_string(Load.Load) + ")" : "");
      }
    }
  }
  // A second pass, made only after no load's symbols matched, so that an exact function name in a
  // later load wins over a bare address in an earlier one.
  for (const DriverLoad &Load : Loads) {
    const sim::LoadedImage &Image = Load.Entry->Image;
    // The lower bound is tested first, so the subtraction cannot wrap, and no sum of base and size
    // is needed.
    if (Address >= Image.Base && Address - Image.Base < Image.Size) {
      return "code of load " + std::to_string(Load.Load) + " at " + Hex(Address);
    }
  }
  return P.DescribeAddress(Address);
}

// The loads are tried first, then the other image, then the core. A null handle gives the default
// Owner, and a value that matches nothing is kept as a plain handle.
Owner OwnerOf(EFI_HANDLE Handle, const std::vector<DriverLoad> &Loads) {
  const uint64_t Value = reinterpret_cast<uint64_t>(Handle);
  if (Value == 0) return {};
  for (const DriverLoad &Load : Loads) {
    if (Load.Entry->ImageHandle == Value) {
      return {Load.Driver ? Owner::Kind::Driver : Owner::Kind::S3LibraryImage, Load.Load, {}};
    }
  }
  if (Value == kOtherImageHandle) return {Owner::Kind::AnotherImage, 0, {}};
  // The platform comes from Current() because no reference is passed in. With no current platform
  // the core cannot be recognised and its handle is shown as a number.
  if (const sim::Platform *P = sim::Platform::Current(); P != nullptr && Value == P->CoreImageHandle()) {
    return {Owner::Kind::DxeCore, 0, {}};
  }
  return {Owner::Kind::Handle, 0, {Value}};
}

std::vector<std::string> ReadyToBootNotify(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  std::vector<std::string> Notify;
  for (const sim::CallRecord &Call : P.Log().CallsTo("CreateEventEx")) {
    // By the UEFI signature of CreateEventEx, argument 1 is the notify TPL and argument 2 the
    // notify function. The size is tested before either is read.
    if (Call.Args.size() >= 5 && Call.Args[1] == TPL_NOTIFY) Notify.push_back(NameOf(P, Loads, Call.Args[2]));
  }
  return Notify;
}

// Turns a step's text back into its enumerator by comparing it with each action's own text. Text
// that matches none of the three becomes SignalReadyToBoot, so a new action has to be added to the
// list or it is reported under that name.
StepAction ActionOf(const std::string &Text) {
  for (StepAction A : {StepAction::LoadDriver, StepAction::LoadS3LibraryOnly, StepAction::InstallReadyToLock}) {
    if (Text == StepActionText(A)) return A;
  }
  return StepAction::SignalReadyToBoot;
}

std::vector<StepFacts> StepsSection(const std::vector<StepOutcome> &Steps) {
  std::vector<StepFacts> Out;
  for (const StepOutcome &Step : Steps) {
    StepFacts S;
    S.Action = ActionOf(Step.Action);
    S.Ran = Step.Ran;
    if (Step.Entry && Step.Ran) {
      // The status is left empty when the entry point did not return, so that a leftover value is
      // not shown as its result.
      S.Load = StepLoad{Step.Entry->Returned ? std::optional(Status{Step.Entry->Status}) : std::nullopt,
                        Step.Entry->Image.Unloaded, {Step.Entry->ImageHandle}};
    }
    // EndCall is one past the step's last call: from 10 to 25 makes 15 calls.
    S.PlatformCalls = Step.EndCall - Step.FirstCall;
    S.MachineStopped = Step.StoppedWith;
    S.DriverFaulted = Step.DriverFaulted;
    Out.push_back(S);
  }
  return Out;
}

// The list from its head on: each buffer, until the walk comes back to the
// head or cannot go on (Out.Error says why).
void WalkHeapList(sim::Platform &P, const Memory &Mem, uint64_t Head, uint64_t First, HeapBufferListFacts &Out) {
  size_t Count = 0;
  // The list is circular, so an empty one has its head as First and the loop does not run.
  for (uint64_t Node = First; Node != Head;) {
    // Exactly kHeapWalkLimit nodes are accepted; the next one stops the walk. The buffers found
    // before that stay in Out.
    if (++Count > kHeapWalkLimit) {
      Out.Error = "the list does not come back to its head within " + std::to_string(kHeapWalkLimit) + " nodes";
      return;
    }
    // The links take the first 16 bytes of a node, the header the next 16, and the buffer follows:
    // a node at 0x1000 has its header at 0x1010 and its buffer at 0x1020.
    auto Header = Mem.Read<HeapBufferHeader>(Node + 16);
    auto Next = Mem.Read<uint64_t>(Node);
    // Both reads are tested before either is used. A broken link ends the walk, with the buffers
    // before it kept.
    if (!Header || !Next) {
      Out.Error = "a link points at " + Hex(Node) + ", outside readable memory";
      return;
    }
    // The signature is recorded as matching or not and does not stop the walk, so a damaged header
    // is still listed with its fields.
    HeapBufferFacts B{Header->Handle, Header->Size, Header->Lifetime, Header->Active,
                      Header->Signature == binding::kHeapBufferSignature, {Node}, {Node + 32}, std::nullopt};
    // The memory type is known only when the node is the start of a pool block; otherwise it stays
    // empty.
    if (const sim::PoolBlock *Block = P.GetPool().Find(Node)) B.MemoryType = static_cast<uint32_t>(Block->Type);
    Out.Buffers.push_back(B);
    Node = *Next;
  }
}

// Only the first installed instance is read and walked; Instances tells whether there were more.
HeapBufferListFacts HeapSection(sim::Platform &P, const Memory &Mem) {
  const std::vector<sim::InstalledInterface> Instances =
      P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid);
  HeapBufferListFacts Out;
  Out.Installed = !Instances.empty();
  Out.Instances = Instances.size();
  if (Instances.empty()) return Out;
  const uint64_t Protocol = Instances.front().Interface;
  Out.Protocol = Address{Protocol};
  auto Version = Mem.Read<uint64_t>(Protocol);
  // The version is the first 8 bytes of the protocol and the list head follows it, so this reads
  // the head's forward link. The address of the head, Protocol + 8, is where the walk must end.
  auto First = Mem.Read<uint64_t>(Protocol + 8);
  if (!Version || !First) {
    Out.Error = "the protocol instance lies outside memory the platform can read";
    return Out;
  }
  Out.Version = *Version;
  WalkHeapList(P, Mem, Protocol + 8, *First, Out);
  return Out;
}

// Gives one entry for each load of the whole driver, including loads whose table cannot be shown,
// so that the reader can tell a missing table from a missing load.
std::vector<WindowTableFacts> WindowTableSection(const std::vector<DriverLoad> &Loads, const Memory &Mem) {
  std::vector<WindowTableFacts> Out;
  for (const DriverLoad &Load : Loads) {
    if (!Load.Driver) continue;
    const uint64_t Table = Load.Symbols ? Load.Symbols->Find("mMmioWindowTable") : 0;
    const uint64_t Count = Load.Symbols ? Load.Symbols->Find("mMmioWindowCount") : 0;
    const bool Unloaded = Load.Entry->Image.Unloaded;
    // The table is read only when its symbol was found and the image is still loaded, since the
    // core frees an unloaded image's memory.
    const auto Entries = Table && !Unloaded ? Mem.Read<std::array<MmioWindowEntry, 2>>(Table) : std::nullopt;
    const auto Live = Count && !Unloaded ? Mem.Read<uint64_t>(Count) : std::nullopt;
    // The entries and the count are shown together or not at all. Otherwise the reason depends on
    // whether the image was unloaded or its data cannot be seen.
    Out.push_back({Load.Load, Entries && Live ? Shown<LiveWindowTable>(LiveTable(*Entries, *Live))
                                              : NotShown{Unloaded ? "the entry failed and the core unloaded the image"
                                                                  : "module data is not visible on this engine; the GCD and the DSDT below show its effects"}});
  }
  return Out;
}

std::vector<DescriptorFacts> Descriptors(const sim::GcdMemoryMap &Map, uint64_t Base, uint64_t End,
                                         const std::vector<DriverLoad> &Loads) {
  std::vector<DescriptorFacts> Out;
  for (const auto &Range : Map.Ranges()) {
    // Ranges are half-open, so one that merely ends at Base or starts at End is left out. An
    // overlapping range is reported whole and not cut to the window: 0x1000 to 0x3000 appears in
    // full for a window at 0x2000.
    if (Range.End() <= Base || Range.Base >= End) continue;
    Out.push_back({Range.Base, Range.Length, static_cast<uint32_t>(Range.Fields.Type), Range.Fields.Capabilities,
                   Range.Fields.Attributes, OwnerOf(Range.Fields.ImageHandle, Loads)});
  }
  return Out;
}

// Works from the call log, not from the map, so a window appears even if the map shows no trace of
// it. The status of the calls is not consulted here.
std::vector<GcdWindowFacts> GcdSection(sim::Platform &P, const BootSnapshot &Before, const std::vector<DriverLoad> &Loads) {
  // The windows the driver asked the GCD for, in the order it added them.
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const sim::CallRecord &Call : P.Log().CallsTo("AddMemorySpace")) {
    if (Call.Args.size() < 3 || Call.Args[2] == 0) continue;
    std::pair<uint64_t, uint64_t> W{Call.Args[1], Call.Args[2]};
    // A window asked for again with the same base and length is listed once, at its first place.
    // The linear search keeps the order of the calls, which a sorted set would lose.
    if (std::find(Windows.begin(), Windows.end(), W) == Windows.end()) Windows.push_back(W);
  }
  std::vector<GcdWindowFacts> Out;
  for (const auto &[Base, Length] : Windows) {
    // An end that would wrap is capped: base 0xFFFFFFFFFFFFF000 with length 0x2000 ends at
    // UINT64_MAX. Without this the end would lie below the base and ranges in the window would be
    // skipped.
    const uint64_t End = Base + Length < Base ? UINT64_MAX : Base + Length;
    // The same bounds are applied to the snapshot from before and to the map as it stands now, so
    // the two lists can be compared.
    Out.push_back({Base, Length, Descriptors(Before.GcdBefore, Base, End, Loads),
                   Descriptors(P.GetGcd().Memory(), Base, End, Loads)});
  }
  return Out;
}

DsdtFacts DsdtSection(const ReportInputs &In) {
  if (!In.Prepared.Dsdt) return std::nullopt;
  // Sets the bytes saved before the driver ran beside those in memory now, which is how changes
  // made in place become visible.
  return DsdtTableFor({In.Prepared.Dsdt->Source, In.Tables.DsdtAddress, In.Tables.DsdtLength, In.Before.DsdtBefore,
                       CurrentDsdt(In.Tables), In.Prepared.Dsdt->Warnings});
}

// Freed blocks are reported as pool memory with their freed flag set; NotPool means that the pool
// knows no block at this address.
MemoryState PoolState(sim::Platform &P, uint64_t Address) {
  const sim::PoolBlock *Block = P.GetPool().Find(Address);
  if (Block == nullptr) return memory::NotPool{};
  return memory::Pool{Block->Freed, static_cast<uint32_t>(Block->Type), Block->Size};
}

std::vector<PcdFacts> S3Pcds(sim::Platform &P) {
  std::vector<PcdFacts> Pcds;
  for (const auto &[Name, Token] : PcdTokens()) Pcds.push_back({Name, P.GetPcds().Value(Token)});
  return Pcds;
}

std::optional<S3RecordFacts> S3Record(sim::Platform &P, const Memory &Mem) {
  // An unset PCD and one holding 0 are treated alike: there is no record. A pointer that cannot be
  // read gives no record either.
  const uint64_t Record = P.GetPcds().Value(binding::kPcdKelS3LibPrivateDataPtr).value_or(0);
  auto R = Record ? Mem.Read<KelS3LibPrivateData>(Record) : std::nullopt;
  if (!R) return std::nullopt;
  return S3RecordFacts{{Record}, R->Locked, R->Closed, {R->Table}, PoolState(P, Record)};
}

// The table's header and, where they lie inside its pool buffer, the two
// markers its sizes point at; a freed or foreign buffer shows only its state.
std::optional<S3TableFacts> S3Table(sim::Platform &P, const Memory &Mem) {
  // The table is found through its own PCD and not through the record's pointer, so it can be
  // shown even when the record cannot be read.
  const uint64_t Table = P.GetPcds().Value(binding::kPcdKelS3LibTablePtr).value_or(0);
  if (Table == 0) return std::nullopt;
  S3TableFacts T{{Table}, PoolState(P, Table), std::nullopt};
  const sim::PoolBlock *Block = P.GetPool().Find(Table);
  // The contents of a freed block may be stale, so only the address and the state are returned.
  if (Block == nullptr || Block->Freed) return T;
  auto Header = Mem.Read<KelS3LibTableHeader>(Table);
  if (!Header) return T;
  S3TableHeaderFacts &H = T.Header.emplace();
  H = {Header->Signature, Header->Version, Header->TableSize, Header->NextOffset, std::nullopt, std::nullopt};
  // The bytes from the table to the end of its block, the limit for both markers below.
  const uint64_t Size = Block->Address + Block->Size - Table;
  // The size is tested first so that Size - 4 cannot wrap. In a block of 0x100 bytes the marker
  // may start at 0xFC at the latest. The result of the read is used without a test, so this bound
  // must stay in front of it.
  if (Size >= 4 && Header->TableSize <= Size - 4) H.BoundaryMarker = *Mem.Read<uint32_t>(Table + Header->TableSize);
  // The same rule for a 2-byte marker: in 0x100 bytes it may start at 0xFE at the latest.
  if (Size >= 2 && Header->NextOffset <= Size - 2) H.EndMarker = *Mem.Read<uint16_t>(Table + Header->NextOffset);
  return T;
}

std::vector<SmmMessageFacts> S3SmmMessages(sim::Platform &P) {
  std::vector<SmmMessageFacts> Messages;
  for (const sim::SmmCommunicateCall &Call : P.GetSmmCommunication().Calls()) {
    Messages.push_back(SmmMessageOf(Call.Buffer, Call.Size, Call.Status, Call.Bytes));
  }
  return Messages;
}

S3Facts S3Section(sim::Platform &P, const Memory &Mem) {
  S3Facts S{S3Pcds(P), S3Record(P, Mem), S3Table(P, Mem), S3SmmMessages(P), {}};
  for (const sim::S3CloseReceipt &R : P.GetSmmCommunication().Receipts()) S.Receipts.push_back({R, true});
  return S;
}

std::vector<MessageFacts> MessagesSection(sim::Platform &P, const std::vector<StepOutcome> &Steps) {
  std::vector<MessageFacts> Out;
  const auto &Messages = P.GetDebugPrint().Messages();
  for (size_t Index = 0; Index < Messages.size(); Index++) {
    // Stays empty for a message printed outside the steps.
    std::optional<StepAction> During;
    for (const StepOutcome &Step : Steps) {
      // EndMessage is one past the step's last message, so a message on the border belongs to the
      // following step and not to both.
      if (Index >= Step.FirstMessage && Index < Step.EndMessage) During = ActionOf(Step.Action);
    }
    Out.push_back({Messages[Index].Level, Messages[Index].Text, During});
  }
  return Out;
}

// The image files the loads ran, each once, with their size in bytes: the
// figure the image is built to keep small.
std::vector<ImageFileFacts> ImageFiles(const std::vector<DriverLoad> &Loads) {
  std::vector<ImageFileFacts> Out;
  std::vector<std::string> Seen;
  for (const DriverLoad &Load : Loads) {
    const std::string &Path = Load.Entry->Image.Path;
    // A driver loaded twice from the same file is listed once, at its first load. Loads without a
    // path have no file to measure.
    if (Path.empty() || std::find(Seen.begin(), Seen.end(), Path) != Seen.end()) continue;
    Seen.push_back(Path);
    std::error_code Error;
    // The overload with an error code does not throw, so a file that has gone since the load
    // leaves its size empty and the report is still made.
    const uintmax_t Bytes = std::filesystem::file_size(Path, Error);
    Out.push_back({Path, Error ? std::nullopt : std::optional<uint64_t>(Bytes)});
  }
  return Out;
}

// Instructions the image executed per phase, where the engine counts them.
InstructionFacts PhasesSection(sim::Platform &P, const engines::EngineInfo &Engine, const std::vector<DriverLoad> &Loads) {
  InstructionFacts Out;
  // Tells a reader whether the zeros below mean that nothing ran or that this engine does not
  // count.
  Out.Counted = Engine.CountsInstructions;
  for (const sim::PhaseCount &Phase : P.Phases()) {
    std::string Label = Phase.Label == "entry" ? "entry of " + NameOf(P, Loads, Phase.Function)
                                               : "notify " + NameOf(P, Loads, Phase.Function);
    Out.Phases.push_back({Label, Phase.Instructions});
    Out.Total += Phase.Instructions;
  }
  Out.Images = ImageFiles(Loads);
  return Out;
}

// Where an instruction of the driver is, in the load it lies in: the source
// function (the debug information's innermost frame, the same whatever a
// compiler inlined; the nearest symbol without it) as "where", its file and
// line as "source", and the compiled code's nearest symbol and offset, the
// build's own, as "code".
void PlaceIn(const std::vector<DriverLoad> &Loads, uint64_t Address, DriverFaultFacts &Out) {
  for (const DriverLoad &Load : Loads) {
    const sim::LoadedImage &Image = Load.Entry->Image;
    // The first load that contains the address decides, and the loop returns there.
    if (Address < Image.Base || Address - Image.Base >= Image.Size) continue;
    const std::string Symbol = Load.Symbols ? Load.Symbols->Describe(Address) : "";
    const std::optional<SourcePlace> Source = Load.Symbols ? Load.Symbols->Source(Address) : std::nullopt;
    const std::string In = "load " + std::to_string(Load.Load);
    if (!Symbol.empty()) Out.Code = Symbol;
    if (Source) Out.Source = Source->File + ":" + std::to_string(Source->Line);
    // Without debug information the function is the symbol up to its offset: "Foo+0x12" gives
    // "Foo". A symbol without a plus sign is taken whole, and an empty one stays empty.
    const std::string Function = Source ? Source->Function : Symbol.substr(0, Symbol.find('+'));
    // With neither a source function nor a symbol, the load and the address still say where the
    // fault was.
    Out.Where = Function.empty() ? "code of " + In + " at " + Hex(Address) : Function + " (" + In + ")";
    return;
  }
  Out.Where = "outside the images at " + Hex(Address);
}

DriverFaultFacts DriverFaultSection(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  // Needs a fault to have been seen, as the pointer is followed without a test. OutcomeSection
  // checks this before it calls.
  const sim::DriverFaultRecord &Record = *P.DriverFaultSeen();
  const sim::DriverFault &F = Record.Fault;
  DriverFaultFacts Out;
  Out.Access = sim::FaultAccessName(F.Access);
  // Left empty when the fault carries no address, which keeps it apart from a fault at address 0.
  if (F.Address) Out.Touched = Address{*F.Address};
  Out.Rip = {F.Rip};
  PlaceIn(Loads, F.Rip, Out);
  Out.Phase = (Record.Phase == "entry" ? "entry of " : "notify ") + NameOf(P, Loads, Record.Function);
  Out.Detail = F.Detail;
  return Out;
}

// Gathers two kinds of trouble from the log: the faults it recorded for misused services, and
// calls to services the platform does not model, one item for each such call.
PlatformFaults FaultsSection(sim::Platform &P) {
  PlatformFaults Out;
  for (const sim::Fault &F : P.Log().Faults()) Out.Misuse.push_back({F.Service, F.Message});
  for (const sim::CallRecord &Call : P.Log().Calls()) {
    if (Call.Unsupported) {
      Out.Unmodelled.push_back({Call.Name(), "called, but the platform does not model it (answered EFI_UNSUPPORTED)"});
    }
  }
  return Out;
}

std::vector<EventFacts> EventsSection(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  // Counted in one pass before the events are visited, so the log is not searched again for each
  // event. Signals raised by other means than a logged SignalEvent call are not in these figures.
  std::map<uint64_t, uint64_t> Signals;  // by event handle, the images' SignalEvent calls
  for (const sim::CallRecord &Call : P.Log().Calls()) {
    if (Call.Id == sim::ServiceId::BootServices_SignalEvent && !Call.Args.empty()) Signals[Call.Args[0]]++;
  }
  std::vector<EventFacts> Out;
  for (const sim::EventState &E : P.GetEvents().All()) {
    if (E.NotifyFunction == 0) continue;  // the platform's own members
    const auto Signalled = Signals.find(E.Handle);
    Out.push_back({{E.Handle}, E.Type, E.NotifyTpl, NameOf(P, Loads, E.NotifyFunction), E.Closed, E.Group,
                   Signalled == Signals.end() ? 0 : Signalled->second});
  }
  return Out;
}

std::vector<TraceCallFacts> TraceSection(sim::Platform &P) {
  std::vector<TraceCallFacts> Out;
  for (const sim::CallRecord &Call : P.Log().Calls()) Out.push_back(TraceCallOf(Call));
  return Out;
}

OutcomeFacts OutcomeSection(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  // Starts as completed and is overwritten below. The driver fault is tested last, so it is the
  // ending reported when the machine has also halted.
  OutcomeFacts Out{ending::Completed{}, {}};
  if (P.Halted()) Out.How = ending::MachineStopped{*P.HaltStopCode()};
  if (P.DriverFaultSeen()) Out.How = ending::DriverFaulted{DriverFaultSection(P, Loads)};
  for (const DriverLoad &Load : Loads) {
    if (!Load.Driver) continue;
    // An entry that did not return has no status, which is not the same as EFI_SUCCESS.
    Out.DriverEntries.push_back({Load.Load, Load.Entry->Returned ? std::optional(Status{Load.Entry->Status}) : std::nullopt});
  }
  return Out;
}

// The record's sections from the platform after the timeline.
class PlatformFiller final : public RecordFiller {
 public:
  // The loads are worked out once here, so each section uses the same load numbers. The platform
  // and the inputs are held by reference and must outlive the filler.
  PlatformFiller(sim::Platform &P, const ReportInputs &In) : P(P), In(In), Mem(P), Loads(ImageLoads(P, In.Steps)) {}

  ScenarioFacts Scenario() override { return {Spec().Source, Spec().Description, In.Engine.Name}; }
  OutcomeFacts Outcome() override { return OutcomeSection(P, Loads); }
  Shown<PathFacts> Path() override { return PathFor(Spec().Processor.SignatureEax, Spec().Processor.SignatureEbx); }
  // Qualified because the member of the same name hides the free function here.
  Shown<std::vector<std::string>> ReadyToBootNotify() override { return dxesim::ReadyToBootNotify(P, Loads); }
  std::vector<StepFacts> Timeline() override { return StepsSection(In.Steps); }
  Shown<HeapBufferListFacts> HeapBufferList() override { return HeapSection(P, Mem); }
  Shown<std::vector<WindowTableFacts>> WindowTable() override { return WindowTableSection(Loads, Mem); }
  Shown<std::vector<GcdWindowFacts>> GcdWindows() override { return GcdSection(P, In.Before, Loads); }
  Shown<DsdtFacts> Dsdt() override { return DsdtSection(In); }
  Shown<S3Facts> S3() override { return S3Section(P, Mem); }
  Shown<std::vector<EventFacts>> Events() override { return EventsSection(P, Loads); }
  std::vector<MessageFacts> DebugMessages() override { return MessagesSection(P, In.Steps); }
  std::vector<PostCodeFacts> PostCodes() override {
    return PostCodesOf(P.GetMachine().Accesses(), P.GetMachine().Config().HaltAnswer);
  }
  std::vector<FaultFacts> MachineFaults() override { return MsrFaultsOf(P.GetMachine()); }
  Shown<PlatformFaults> ServiceFaults() override { return FaultsSection(P); }
  Shown<InstructionFacts> Instructions() override { return PhasesSection(P, In.Engine, Loads); }
  // Copying each logged call is done only when the trace was asked for.
  Shown<TraceFacts> Trace() override { return In.Trace ? TraceFacts(TraceSection(P)) : TraceFacts(); }
  std::optional<RealFirmwareFacts> RealFirmware() override { return std::nullopt; }
  std::optional<OsFacts> OperatingSystem(const BootRecord &) override;

 private:
  // The type is qualified because the member function Scenario hides its name inside this class.
  const dxesim::Scenario &Spec() const { return In.Prepared.Spec; }

  sim::Platform &P;
  const ReportInputs &In;
  const Memory Mem;
  const std::vector<DriverLoad> Loads;
};

// An engine that boots no operating system says so in the OS section, and
// names the one that does.
std::optional<OsFacts> PlatformFiller::OperatingSystem(const BootRecord &) {
  // A scenario that did not ask for an OS gets no section at all, instead of one that says it is
  // unavailable.
  if (!Spec().Os.Boot) return std::nullopt;
  // The starting word makes the message read "no engine does" when the loop finds none. If several
  // engines boot an OS, the last one is named.
  std::string Booting = "no";
  for (const engines::EngineInfo &Other : engines::AllEngines()) {
    if (Other.BootsOs) Booting = std::string("the ") + Other.Name;
  }
  return OsSectionUnavailable(std::string("the ") + In.Engine.Name + " engine boots no operating system (" + Booting +
                              " engine does)");
}

}  // namespace

std::vector<uint8_t> CurrentDsdt(const InstalledTables &Tables) {
  // An address of 0 means that no table was installed. An empty vector is returned and the arena
  // is not touched.
  if (Tables.DsdtAddress == 0) return {};
  const uint8_t *Bytes = sim::Arena::At<uint8_t>(Tables.DsdtAddress);
  // Copies the table at the address and length it was installed with, so later changes to the
  // memory do not reach the copy. A table the driver placed elsewhere is not followed.
  return std::vector<uint8_t>(Bytes, Bytes + Tables.DsdtLength);
}

// Call this after the timeline has run: the sections read the platform's state as it is at that
// moment. The filler lives only for this call, so its references to P and In need to hold no
// longer than that.
report::BootRecord RecordPlatformBoot(sim::Platform &P, const ReportInputs &In) {
  PlatformFiller Filler(P, In);
  return FillBootRecord(Filler);
}

}  // namespace dxesim
