// Gathers the report from the platform: every section reads what the
// platform recorded or holds; nothing here decides what the driver should
// have done, except the path, which is worked out from the signature and
// then checked against the notify function the driver registered.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "AmlFile.h"
#include "AmlInspect.h"
#include "DriverSymbols.h"
#include "Numbers.h"
#include "Report.h"
#include "ReportFields.h"
#include "ReportTrace.h"
#include "StopCodeNames.h"
#include "HeapBufferList.h"
#include "Library/BaseLib.h"
#include "KelS3Lib.h"
#include "sim/GuidUtil.h"
#include "binding/Contract.h"
#include "binding/Guids.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

// Image handle value that OwnerOf reports as "another image" when no driver load carries it.
constexpr uint64_t kOtherImageHandle = 0x0BADC0DE;
// Upper bound on the heap list walk in HeapSection, so a list that loops without meeting its head
// still ends: 4096 nodes are reported, and reaching a 4097th records an error.
constexpr size_t kHeapWalkLimit = 4096;

// Memory the report may read: platform memory and the loaded images.
class Memory {
 public:
  explicit Memory(sim::Platform &P) : P_(P) {}
  // True when the whole half-open range [Address, Address + Length) lies in one image that is
  // still loaded, or in the arena. A range that straddles an image's edge gets no credit from that
  // image and is left to the arena test.
  bool Readable(uint64_t Address, uint64_t Length) const {
    // A sum that wraps past 2^64 comes out smaller than Address. It has to be rejected first,
    // because the comparisons below would otherwise work with a tiny end address.
    if (Address + Length < Address) return false;
    bool InImage = false;
    for (const sim::EntryResult &Entry : P_.Entries()) {
      const sim::LoadedImage &Image = Entry.Image;
      if (Address + Length <= Image.Base || Address >= Image.Base + Image.Size) continue;
      // One overlapping byte of an unloaded image refuses the whole range, whatever another image
      // or the arena would say, because that memory has gone back to the core.
      if (Image.Unloaded) return false;  // freed by the core
      InImage = InImage || (Address >= Image.Base && Address + Length <= Image.Base + Image.Size);
    }
    return InImage || sim::Arena::Instance().Contains(Address, Length);
  }
  // Copies a T out of platform memory, or gives nullopt when any byte of it is unreadable. The
  // memcpy means Address needs no alignment, but T must be trivially copyable.
  template <typename T>
  std::optional<T> Read(uint64_t Address) const {
    if (!Readable(Address, sizeof(T))) return std::nullopt;
    T Value;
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
  // Borrowed from the platform's entry list, not owned, so a DriverLoad must not outlive that
  // list.
  const sim::EntryResult *Entry = nullptr;
  // The unique_ptr makes DriverLoad move-only, which is why ImageLoads moves each one into its
  // vector.
  std::unique_ptr<DriverSymbols> Symbols;
};

// Pairs timeline steps with the platform's entries by position: the nth step that has an entry and
// ran belongs to the nth element of Entries(). With steps load, signal, load, the two loads get
// numbers 1 and 2 and read Entries()[0] and [1]. Skipped steps must not advance the index, or
// every later load would be tied to the wrong image.
std::vector<DriverLoad> ImageLoads(sim::Platform &P, const std::vector<StepOutcome> &Steps) {
  std::vector<DriverLoad> Loads;
  size_t Index = 0;
  for (const StepOutcome &Step : Steps) {
    if (!Step.Entry || !Step.Ran) continue;
    Index++;
    DriverLoad Load;
    Load.Load = Index;
    // The step's action text decides this, so renaming the action in the timeline would turn
    // driver loads into library images throughout the report.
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
  // Exact symbol matches are tried across all loads before any address range is, so a known
  // function gets its name even if an earlier load has no symbols. An address in the middle of a
  // function does not match here and falls through to the range search.
  for (const DriverLoad &Load : Loads) {
    if (!Load.Symbols || !Load.Symbols->Available()) continue;
    for (const char *Function : NamedFunctions()) {
      if (Load.Symbols->Find(Function) == Address) {
        // The load number is added when there is more than one load, since the same function name
        // can then occur in several images.
        return std::string(Function) + (Loads.size() > 1 ? " (load " + std::to_string(Load.Load) + ")" : "");
      }
    }
  }
  for (const DriverLoad &Load : Loads) {
    const sim::LoadedImage &Image = Load.Entry->Image;
    // Subtracting after the lower-bound check cannot underflow, and it avoids computing Base +
    // Size, which could wrap.
    if (Address >= Image.Base && Address - Image.Base < Image.Size) {
      return "code of load " + std::to_string(Load.Load) + " at " + Hex(Address);
    }
  }
  return P.DescribeAddress(Address);
}

// Turns a handle into readable text. The loads are searched before the fixed and core handles, and
// a handle that matches nothing is printed as its raw value.
std::string OwnerOf(EFI_HANDLE Handle, const std::vector<DriverLoad> &Loads) {
  const uint64_t Value = reinterpret_cast<uint64_t>(Handle);
  if (Value == 0) return "none";
  for (const DriverLoad &Load : Loads) {
    if (Load.Entry->ImageHandle == Value) {
      return std::string(Load.Driver ? "the driver" : "the S3 save library image") + " (load " + std::to_string(Load.Load) + ")";
    }
  }
  if (Value == kOtherImageHandle) return "another image";
  // This function is not handed a platform, so it asks for the current one and skips the core test
  // when there is none.
  if (const sim::Platform *P = sim::Platform::Current(); P != nullptr && Value == P->CoreImageHandle()) {
    return "the DXE core";
  }
  return "image handle " + Hex(Value);
}

// Sets the path computed from the processor signature beside the notify functions actually
// registered, so a reader can compare the two. The notify names come from logged CreateEventEx
// calls.
Json PathSection(sim::Platform &P, const Scenario &Spec, const std::vector<DriverLoad> &Loads) {
  Json Notify = Json::array();
  for (const sim::CallRecord &Call : P.Log().CallsTo("CreateEventEx")) {
    // The arguments follow the UEFI order: Args[1] is the notify level and Args[2] the notify
    // function. The size check comes first so that a short record is not indexed past its end.
    if (Call.Args.size() >= 5 && Call.Args[1] == TPL_NOTIFY) Notify.push_back(NameOf(P, Loads, Call.Args[2]));
  }
  Json Out = PathFields(Spec.Processor.SignatureEax, Spec.Processor.SignatureEbx);
  Out["ready_to_boot_notify"] = Notify;
  return Out;
}

// Optional facts appear as keys only where they apply: a step that ran no image has no entry
// fields, and a missing "unloaded", "machine_stopped" or "driver_faulted" means it did not happen.
Json StepsSection(const std::vector<StepOutcome> &Steps) {
  Json Out = Json::array();
  for (const StepOutcome &Step : Steps) {
    Json S{{"action", Step.Action}, {"ran", Step.Ran}};
    if (Step.Entry && Step.Ran) {
      S["entry_returned"] = Step.Entry->Returned;
      // The status has no meaning until the entry point has returned, so it is left out for an
      // entry that a stop or a fault cut short.
      if (Step.Entry->Returned) S["entry_status"] = StatusName(Step.Entry->Status);
      if (Step.Entry->Image.Unloaded) S["unloaded"] = true;
      S["image_handle"] = Hex(Step.Entry->ImageHandle);
    }
    // FirstCall and EndCall bound a half-open range of calls: 12 and 15 mean calls 12, 13 and 14,
    // so 3.
    S["platform_calls"] = Step.EndCall - Step.FirstCall;
    if (Step.StoppedWith) S["machine_stopped"] = Hex(*Step.StoppedWith, 8);
    if (Step.DriverFaulted) S["driver_faulted"] = true;
    Out.push_back(S);
  }
  return Out;
}

// Walks the circular list that hangs off the first installed protocol instance, reading through
// Memory so that a bad pointer ends in an "error" entry, not a crash of the report. Buffers found
// before an error are still reported.
Json HeapSection(sim::Platform &P, const Memory &Mem) {
  const std::vector<sim::InstalledInterface> Instances =
      P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid);
  Json Out{{"installed", !Instances.empty()}, {"instances", Instances.size()}};
  if (Instances.empty()) return Out;
  const uint64_t Protocol = Instances.front().Interface;
  Out["protocol"] = Hex(Protocol);
  Json Buffers = Json::array();
  auto Version = Mem.Read<uint64_t>(Protocol);
  auto First = Mem.Read<uint64_t>(Protocol + 8);
  if (!Version || !First) {
    Out["error"] = "the protocol instance lies outside memory the platform can read";
    Out["buffers"] = Buffers;
    return Out;
  }
  Out["version"] = *Version;
  // The head is the address of the link inside the protocol, after the 8-byte version, not the
  // value stored there. With the protocol at 0x1000 the head is 0x1008, and an empty list stores
  // 0x1008 as its first link, so the loop does not run.
  const uint64_t Head = Protocol + 8;
  uint64_t Node = *First;
  size_t Count = 0;
  while (Node != Head) {
    // Counts before reading, so the limit is tested once per node and node 4097 is not read.
    if (++Count > kHeapWalkLimit) {
      Out["error"] = "the list does not come back to its head within " + std::to_string(kHeapWalkLimit) + " nodes";
      break;
    }
    // A node starts with two 8-byte links, the forward one first; the header follows at offset 16
    // and the caller's data at offset 32. The back link is not read.
    auto Header = Mem.Read<HeapBufferHeader>(Node + 16);
    auto Next = Mem.Read<uint64_t>(Node);
    if (!Header || !Next) {
      Out["error"] = "a link points at " + Hex(Node) + ", outside readable memory";
      break;
    }
    Json B{{"handle", Hex(Header->Handle, 4)},
           {"size", Hex(Header->Size)},
           {"lifetime", Header->Lifetime},
           {"active", Header->Active},
           {"signature_ok", Header->Signature == binding::kHeapBufferSignature},
           {"node", Hex(Node)},
           {"data", Hex(Node + 32)}};
    // The pool type is added when the pool knows the node's address; otherwise the key is absent.
    if (const sim::PoolBlock *Block = P.GetPool().Find(Node)) {
      B["pool_type"] = Block->Type == EfiRuntimeServicesData ? "EfiRuntimeServicesData"
                       : Block->Type == EfiBootServicesData  ? "EfiBootServicesData"
                                                              : Hex(Block->Type);
    }
    Buffers.push_back(B);
    Node = *Next;
  }
  Out["buffers"] = Buffers;
  return Out;
}

// One entry per load of the whole driver; library-only images are skipped. A symbol address of 0
// stands for "not found", so nothing is read for it.
Json WindowTableSection(const std::vector<DriverLoad> &Loads, const Memory &Mem) {
  Json Out = Json::array();
  for (const DriverLoad &Load : Loads) {
    if (!Load.Driver) continue;
    const uint64_t Table = Load.Symbols ? Load.Symbols->Find("mMmioWindowTable") : 0;
    const uint64_t Count = Load.Symbols ? Load.Symbols->Find("mMmioWindowCount") : 0;
    const bool Unloaded = Load.Entry->Image.Unloaded;
    // The unloaded test comes before each read, because the symbols still give addresses in an
    // image whose memory has been freed. The last argument is the explanation that fits the case.
    Out.push_back(WindowTableFields(Load.Load,
                                    Table && !Unloaded ? Mem.Read<std::array<MmioWindowEntry, 2>>(Table) : std::nullopt,
                                    Count && !Unloaded ? Mem.Read<uint64_t>(Count) : std::nullopt,
                                    Unloaded ? "the entry failed and the core unloaded the image"
                                             : "module data is not visible on this engine; the GCD and the DSDT below show its effects"));
  }
  return Out;
}

// Lists the descriptors that overlap [Base, End), whole and not clipped. For the window 0x1000 to
// 0x2000, a range from 0x800 to 0x1800 is listed with its full length 0x1000, while one ending
// exactly at 0x1000 is left out.
Json Descriptors(const sim::GcdMemoryMap &Map, uint64_t Base, uint64_t End, const std::vector<DriverLoad> &Loads) {
  Json Out = Json::array();
  for (const auto &Range : Map.Ranges()) {
    if (Range.End() <= Base || Range.Base >= End) continue;
    Out.push_back(DescriptorFields(Range.Base, Range.Length, Range.Fields.Type, Range.Fields.Capabilities,
                                   Range.Fields.Attributes, OwnerOf(Range.Fields.ImageHandle, Loads)));
  }
  return Out;
}

Json GcdSection(sim::Platform &P, const BootSnapshot &Before, const std::vector<DriverLoad> &Loads) {
  // The windows the driver asked the GCD for, in the order it added them.
  std::vector<std::pair<uint64_t, uint64_t>> Windows;
  for (const sim::CallRecord &Call : P.Log().CallsTo("AddMemorySpace")) {
    // Args[1] is the base and Args[2] the length. Empty windows are dropped, and the call's status
    // is not consulted, so a window the GCD refused is listed as well.
    if (Call.Args.size() < 3 || Call.Args[2] == 0) continue;
    std::pair<uint64_t, uint64_t> W{Call.Args[1], Call.Args[2]};
    // A repeated base and length pair is kept once, at its first position, so a second driver load
    // does not double the section. The same base with another length counts as a separate window.
    if (std::find(Windows.begin(), Windows.end(), W) == Windows.end()) Windows.push_back(W);
  }
  Json Out = Json::array();
  for (const auto &[Base, Length] : Windows) {
    // A window that would wrap past the top of the address space is cut at UINT64_MAX, so the
    // overlap test in Descriptors still has an end above its base.
    const uint64_t End = Base + Length < Base ? UINT64_MAX : Base + Length;
    Out.push_back({{"base", Hex(Base)},
                   {"length", Hex(Length)},
                   {"before", Descriptors(Before.GcdBefore, Base, End, Loads)},
                   {"after", Descriptors(P.GetGcd().Memory(), Base, End, Loads)}});
  }
  return Out;
}

// Hands over the bytes saved before the first image loaded together with those in memory now, so
// the two can be compared. Without a prepared DSDT the section is just "present": false.
Json DsdtSection(const ReportInputs &In) {
  if (!In.Prepared.Dsdt) return Json{{"present", false}};
  return DsdtFields({In.Prepared.Dsdt->Source, In.Tables.DsdtAddress, In.Tables.DsdtLength, In.Before.DsdtBefore,
                     CurrentDsdt(In.Tables), In.Prepared.Dsdt->Warnings});
}

// Describes a buffer by what the pool records about its address. Freed blocks can still be found
// there, so the text tells a stale pointer from one that was never a pool buffer.
std::string PoolState(sim::Platform &P, uint64_t Address) {
  const sim::PoolBlock *Block = P.GetPool().Find(Address);
  if (Block == nullptr) return "not a pool buffer";
  std::string Type = Block->Type == EfiRuntimeServicesData ? "EfiRuntimeServicesData"
                     : Block->Type == EfiBootServicesData  ? "EfiBootServicesData"
                                                            : "pool type " + std::to_string(Block->Type);
  return (Block->Freed ? "freed " : "live ") + Type + " buffer of " + Hex(Block->Size) + " bytes";
}

// A PCD without a value is reported as null, which keeps it distinct from one that holds 0.
Json S3Pcds(sim::Platform &P) {
  Json Pcds = Json::object();
  for (const auto &[Name, Token] : PcdTokens()) {
    std::optional<uint64_t> Value = P.GetPcds().Value(Token);
    Pcds[Name] = Value ? Json(Hex(*Value)) : Json(nullptr);
  }
  return Pcds;
}

// Null when the PCD is unset or 0, or when it points outside readable memory. The address is
// checked before the read, so 0 is not dereferenced.
Json S3Record(sim::Platform &P, const Memory &Mem) {
  const uint64_t Record = P.GetPcds().Value(binding::kPcdKelS3LibPrivateDataPtr).value_or(0);
  auto R = Record ? Mem.Read<KelS3LibPrivateData>(Record) : std::nullopt;
  if (!R) return nullptr;
  return {{"address", Hex(Record)}, {"locked", R->Locked}, {"closed", R->Closed},
          {"table", Hex(R->Table)}, {"memory", PoolState(P, Record)}};
}

// The table's header and, where they lie inside its pool buffer, the two
// markers its sizes point at; a freed or foreign buffer shows only its state.
Json S3Table(sim::Platform &P, const Memory &Mem) {
  const uint64_t Table = P.GetPcds().Value(binding::kPcdKelS3LibTablePtr).value_or(0);
  if (Table == 0) return nullptr;
  Json T{{"address", Hex(Table)}, {"memory", PoolState(P, Table)}};
  const sim::PoolBlock *Block = P.GetPool().Find(Table);
  // Stops before the header is read: after a free the bytes may belong to something else, so
  // decoding them would report nonsense.
  if (Block == nullptr || Block->Freed) return T;
  auto Header = Mem.Read<KelS3LibTableHeader>(Table);
  if (!Header) return T;
  T["signature"] = Hex(Header->Signature, 8);
  T["version"] = Header->Version;
  T["table_size"] = Hex(Header->TableSize);
  T["next_offset"] = Hex(Header->NextOffset);
  // Bytes from the table to the end of its pool block, which limits how far the two offsets in the
  // header may reach.
  const uint64_t Size = Block->Address + Block->Size - Table;
  // Testing Size >= 4 first keeps the unsigned Size - 4 from wrapping to a huge limit. With 0x100
  // bytes left, a TableSize up to 0xFC leaves room for the 4-byte marker; above that the key is
  // omitted.
  if (Size >= 4 && Header->TableSize <= Size - 4) T["boundary_marker"] = Hex(*Mem.Read<uint32_t>(Table + Header->TableSize), 8);
  // The same test for a 2-byte marker: with 0x100 bytes left, NextOffset may be at most 0xFE.
  if (Size >= 2 && Header->NextOffset <= Size - 2) T["end_marker"] = Hex(*Mem.Read<uint16_t>(Table + Header->NextOffset), 4);
  return T;
}

Json S3SmmMessages(sim::Platform &P) {
  Json Messages = Json::array();
  for (const sim::SmmCommunicateCall &Call : P.GetSmmCommunication().Calls()) {
    Json M{{"buffer", Hex(Call.Buffer)}, {"size", Call.Size ? Json(*Call.Size) : Json(nullptr)},
           {"status", StatusName(Call.Status)}};
    // The message is decoded when the captured bytes cover the whole structure. A shorter one is
    // still listed, with its buffer, size and status but no decoded fields.
    if (Call.Bytes.size() >= sizeof(KelS3SaveSmmCommBuffer)) {
      KelS3SaveSmmCommBuffer Message;
      std::memcpy(&Message, Call.Bytes.data(), sizeof Message);
      M["header_guid"] = sim::GuidText(Message.HeaderGuid);
      M["header_guid_is_s3_handler"] = sim::GuidEqual(Message.HeaderGuid, binding::kKelS3SaveSmmHandlerGuid);
      M["message_length"] = Message.MessageLength;
      M["command"] = Message.Message.Command;
      M["private_data"] = Hex(Message.Message.PrivateData);
    }
    Messages.push_back(M);
  }
  return Messages;
}

// Reports what was recorded when the close message was received, whereas S3Record and S3Table read
// memory as it is now, so the two can differ.
Json S3SmmReceipts(sim::Platform &P) {
  Json Receipts = Json::array();
  for (const sim::S3CloseReceipt &R : P.GetSmmCommunication().Receipts()) {
    Json J{{"command", R.Command}, {"private_data", Hex(R.PrivateData)}, {"private_data_live", R.PrivateDataLive != 0},
           {"locked", R.Locked}, {"closed", R.Closed}, {"table", Hex(R.Table)}, {"table_live", R.TableLive != 0},
           {"signature", Hex(R.Signature, 8)}, {"table_size", Hex(R.TableSize)}, {"next_offset", Hex(R.NextOffset)}};
    // A marker that was not captured becomes null, so it cannot be mistaken for a marker whose
    // value is 0.
    J["end_marker"] = R.EndMarker.Present ? Json(Hex(R.EndMarker.Value, 4)) : Json(nullptr);
    J["boundary_marker"] = R.BoundaryMarker.Present ? Json(Hex(R.BoundaryMarker.Value, 8)) : Json(nullptr);
    Receipts.push_back(J);
  }
  return Receipts;
}

// The record and the table are each found through their own PCD, so one can be null while the
// other is reported.
Json S3Section(sim::Platform &P, const Memory &Mem) {
  return {{"pcds", S3Pcds(P)},
          {"record", S3Record(P, Mem)},
          {"table", S3Table(P, Mem)},
          {"smm_messages", S3SmmMessages(P)},
          {"smm_receipts", S3SmmReceipts(P)}};
}

Json MessagesSection(sim::Platform &P, const std::vector<StepOutcome> &Steps) {
  Json Out = Json::array();
  const auto &Messages = P.GetDebugPrint().Messages();
  for (size_t Index = 0; Index < Messages.size(); Index++) {
    std::string During;
    for (const StepOutcome &Step : Steps) {
      // Each step owns the half-open message range [FirstMessage, EndMessage). A message outside
      // every range keeps an empty "during", and if ranges overlapped the last matching step would
      // win.
      if (Index >= Step.FirstMessage && Index < Step.EndMessage) During = Step.Action;
    }
    Out.push_back({{"level", Hex(Messages[Index].Level, 16)}, {"text", Messages[Index].Text}, {"during", During}});
  }
  return Out;
}

Json PostCodeSection(sim::Platform &P) {
  return PostCodeEntries(P.GetMachine().Accesses(), P.GetMachine().Config().HaltAnswer);
}

// Instructions the image executed per phase, where the engine counts them.
// The image files the loads ran, each once, with their size in bytes: the
// figure the image is built to keep small.
Json ImageFiles(const std::vector<DriverLoad> &Loads) {
  Json Out = Json::array();
  std::vector<std::string> Seen;
  for (const DriverLoad &Load : Loads) {
    const std::string &Path = Load.Entry->Image.Path;
    if (Path.empty() || std::find(Seen.begin(), Seen.end(), Path) != Seen.end()) continue;
    Seen.push_back(Path);
    std::error_code Error;
    // The error_code overload does not throw, so an image file that has since been moved or
    // deleted gives null bytes and the rest of the report survives.
    const uintmax_t Bytes = std::filesystem::file_size(Path, Error);
    Out.push_back({{"path", Path}, {"bytes", Error ? Json(nullptr) : Json(Bytes)}});
  }
  return Out;
}

// "counted" tells the reader whether the engine counts instructions at all; the phases and the
// total are written either way, so check it before relying on the numbers.
Json PhasesSection(sim::Platform &P, const engines::EngineInfo &Engine, const std::vector<DriverLoad> &Loads) {
  Json Out = Json::object();
  Out["counted"] = Engine.CountsInstructions;
  Json Phases = Json::array();
  uint64_t Total = 0;
  for (const sim::PhaseCount &Phase : P.Phases()) {
    // Any label other than "entry" is presented as a notify function, so a new kind of phase would
    // need its own case here.
    std::string Label = Phase.Label == "entry" ? "entry of " + NameOf(P, Loads, Phase.Function)
                                               : "notify " + NameOf(P, Loads, Phase.Function);
    Phases.push_back({{"phase", Label}, {"instructions", Phase.Instructions}});
    Total += Phase.Instructions;
  }
  Out["phases"] = Phases;
  Out["total"] = Total;
  Out["images"] = ImageFiles(Loads);
  return Out;
}

// Where an instruction of the driver is, in the load it lies in: the source
// function (the debug information's innermost frame, the same whatever a
// compiler inlined; the nearest symbol without it) as "where", its file and
// line as "source", and the compiled code's nearest symbol and offset, the
// build's own, as "code".
void PlaceIn(const std::vector<DriverLoad> &Loads, uint64_t Address, Json &Out) {
  // Both keys are set to null first so that they exist on every way out, and because ordered_json
  // keeps insertion order they also stay ahead of "where".
  Out["source"] = nullptr;
  Out["code"] = nullptr;
  for (const DriverLoad &Load : Loads) {
    const sim::LoadedImage &Image = Load.Entry->Image;
    if (Address < Image.Base || Address - Image.Base >= Image.Size) continue;
    const std::string Symbol = Load.Symbols ? Load.Symbols->Describe(Address) : "";
    const std::optional<SourcePlace> Source = Load.Symbols ? Load.Symbols->Source(Address) : std::nullopt;
    const std::string In = "load " + std::to_string(Load.Load);
    if (!Symbol.empty()) Out["code"] = Symbol;
    if (Source) Out["source"] = Source->File + ":" + std::to_string(Source->Line);
    // Without debug information the function name is the symbol text up to the plus sign:
    // "Foo+0x12" gives "Foo", and a text without a plus is kept whole.
    const std::string Function = Source ? Source->Function : Symbol.substr(0, Symbol.find('+'));
    Out["where"] = Function.empty() ? "code of " + In + " at " + Hex(Address) : Function + " (" + In + ")";
    // The first load whose image holds the address settles the answer; the line after the loop is
    // for addresses in none of them.
    return;
  }
  Out["where"] = "outside the images at " + Hex(Address);
}

// The caller must have checked that a driver fault was seen, since the record is dereferenced at
// once.
Json DriverFaultSection(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  const sim::DriverFaultRecord &Record = *P.DriverFaultSeen();
  const sim::DriverFault &F = Record.Fault;
  Json Out{{"access", sim::FaultAccessName(F.Access)}};
  Out["address"] = F.Address ? Json(Hex(*F.Address)) : Json(nullptr);
  Out["rip"] = Hex(F.Rip);
  PlaceIn(Loads, F.Rip, Out);
  Out["phase"] = (Record.Phase == "entry" ? "entry of " : "notify ") + NameOf(P, Loads, Record.Function);
  Out["detail"] = F.Detail;
  return Out;
}

// Joins three sources one after the other: faults the log recorded, MSR faults from the machine,
// and calls the platform does not model. The order is by source, not by time across them.
Json FaultsSection(sim::Platform &P) {
  Json Out = Json::array();
  for (const sim::Fault &F : P.Log().Faults()) Out.push_back({{"service", F.Service}, {"message", F.Message}});
  for (const Json &F : MsrFaults(P.GetMachine())) Out.push_back(F);
  for (const sim::CallRecord &Call : P.Log().Calls()) {
    if (Call.Unsupported) {
      Out.push_back({{"service", Call.Name()}, {"message", "called, but the platform does not model it (answered EFI_UNSUPPORTED)"}});
    }
  }
  return Out;
}

// Whether an event was closed is passed on as a field and not used as a filter.
Json EventsSection(sim::Platform &P, const std::vector<DriverLoad> &Loads) {
  Json Out = Json::array();
  for (const sim::EventState &E : P.GetEvents().All()) {
    if (E.NotifyFunction == 0) continue;  // the platform's own members
    Out.push_back(EventFields({E.Handle, E.Type, E.NotifyTpl, NameOf(P, Loads, E.NotifyFunction), E.Closed, E.Group}));
  }
  return Out;
}

Json TraceSection(sim::Platform &P) {
  std::vector<TracedCall> Calls;
  for (const sim::CallRecord &Call : P.Log().Calls()) Calls.push_back({Call, std::nullopt});
  return TraceEntries(Calls);
}

}  // namespace

std::vector<uint8_t> CurrentDsdt(const InstalledTables &Tables) {
  // Address 0 means no DSDT is installed, and the early return keeps it from being turned into a
  // pointer.
  if (Tables.DsdtAddress == 0) return {};
  const uint8_t *Bytes = sim::Arena::At<uint8_t>(Tables.DsdtAddress);
  // Returns a copy, so a snapshot taken before the boot keeps its bytes when the table is changed
  // in place later.
  return std::vector<uint8_t>(Bytes, Bytes + Tables.DsdtLength);
}

// Builds the whole report once the timeline has run. The loads are worked out first because many
// sections use them to name addresses. Since ordered_json keeps insertion order, the order of the
// assignments below is the order of the sections in the output.
Json CollectReport(sim::Platform &P, const ReportInputs &In) {
  const Memory Mem(P);
  const std::vector<DriverLoad> Loads = ImageLoads(P, In.Steps);
  const Scenario &Spec = In.Prepared.Spec;
  Json Report;
  Report["scenario"] = {{"source", Spec.Source}, {"description", Spec.Description}, {"engine", In.Engine.Name}};
  const bool Stopped = P.Halted();
  Json Outcome{{"completed", !P.Ended()}};
  if (Stopped) {
    // Relies on a halted platform having a stop code; the code is dereferenced without a further
    // test.
    const uint32_t Code = *P.HaltStopCode();
    Outcome["stop_code"] = Hex(Code, 8);
    Outcome["stop_meaning"] = StopCodeMeaning(Code).value_or("not a stop code of this driver");
  }
  if (P.DriverFaultSeen()) Outcome["driver_fault"] = DriverFaultSection(P, Loads);
  Json Statuses = Json::array();
  for (const DriverLoad &Load : Loads) {
    if (!Load.Driver) continue;
    const std::string Status = Load.Entry->Returned ? StatusName(Load.Entry->Status) : "did not return";
    // "entry_status" keeps the result of the first driver load, while "driver_entries" lists them
    // all. If load 1 fails and load 2 succeeds, "entry_status" shows the failure.
    if (!Outcome.contains("entry_status")) Outcome["entry_status"] = Status;
    Statuses.push_back({{"load", Load.Load}, {"status", Status}});
  }
  Outcome["driver_entries"] = Statuses;
  Report["outcome"] = Outcome;
  Report["path"] = PathSection(P, Spec, Loads);
  Report["timeline"] = StepsSection(In.Steps);
  Report["heap_buffer_list"] = HeapSection(P, Mem);
  Report["window_table"] = WindowTableSection(Loads, Mem);
  Report["gcd_windows"] = GcdSection(P, In.Before, Loads);
  Report["dsdt"] = DsdtSection(In);
  // The warnings are worked out from the report built so far, so this must stay after the sections
  // they draw on. "present" must be a bool in both forms of the DSDT section, or get<bool> throws.
  if (Report["dsdt"]["present"].get<bool>()) Report["dsdt"]["published_warnings"] = PublishedWindowWarnings(Report);
  Report["s3"] = S3Section(P, Mem);
  Report["events"] = EventsSection(P, Loads);
  Report["debug_messages"] = MessagesSection(P, In.Steps);
  Report["post_codes"] = PostCodeSection(P);
  Report["faults"] = FaultsSection(P);
  Report["instructions"] = PhasesSection(P, In.Engine, Loads);
  if (In.Trace) Report["trace"] = TraceSection(P);
  return Report;
}

}  // namespace dxesim
