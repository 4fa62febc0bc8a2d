// The record of one boot: every fact the report shows, typed, as an engine
// filled it (RecordFiller.h). Each section an engine may be unable to fill is
// Shown: its facts, or why the engine does not show them; the report's
// engine.not_filled is what is not shown. The report's forms (ReportJson.h,
// ReportText.h) render this record and nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "dxesim/Scenario.h"
#include "smm/S3Receiver.h"

namespace report {

// An EFI_STATUS as the driver or the firmware returned it.
struct Status {
  uint64_t Value = 0;
  bool operator==(const Status &) const = default;
};

// An address of the machine (an image handle is one too).
struct Address {
  uint64_t Value = 0;
  bool operator==(const Address &) const = default;
};

struct NotShown {
  std::string Reason;
};

// A section's facts, or why the engine does not show them.
template <class T>
class Shown {
 public:
  Shown(T Facts) : State(std::move(Facts)) {}
  Shown(NotShown Why) : State(std::move(Why)) {}
  const T *Get() const { return std::get_if<T>(&State); }
  T *Get() { return std::get_if<T>(&State); }
  // Why the engine does not show it; null where it does.
  const std::string *WhyNot() const {
    const NotShown *N = std::get_if<NotShown>(&State);
    return N != nullptr ? &N->Reason : nullptr;
  }

 private:
  std::variant<T, NotShown> State;
};

using StepAction = dxesim::TimelineStep::Kind;

struct ScenarioFacts {
  std::string Source, Description, Engine;
};

// The driver touched memory the platform does not give it, or ran what no
// processor runs.
struct DriverFaultFacts {
  std::string Access;                   // "read", "write", "fetch", "instruction", "read or write"
  std::optional<Address> Touched;       // where the engine knows it
  Address Rip;
  std::string Where;                    // the source function and the load, or where else
  std::optional<std::string> Source;    // file:line, from the debug information
  std::optional<std::string> Code;      // the compiled symbol and offset
  std::string Phase;                    // "entry of ...", "notify ..."
  std::string Detail;
};

// How the boot ended.
namespace ending {
struct Completed {};
struct MachineStopped {
  uint32_t StopCode = 0;
};
struct DriverFaulted {
  DriverFaultFacts Fault;
};
// The boot neither completed nor stopped, and the engine tells why.
struct TimedOut {
  std::string Detail;
};
struct HarnessGaveUp {
  std::string Detail;
};
struct NotReported {
  std::string Detail;
};
}  // namespace ending
using Ending = std::variant<ending::Completed, ending::MachineStopped, ending::DriverFaulted, ending::TimedOut,
                            ending::HarnessGaveUp, ending::NotReported>;

struct DriverEntry {
  size_t Load = 0;                // 1-based among all loads
  std::optional<Status> Returned;  // none: the entry did not return
};

struct OutcomeFacts {
  Ending How;
  std::vector<DriverEntry> DriverEntries;  // the loads of the whole driver
};

// The path the signature chooses, and why.
struct PathFacts {
  bool Register = false;
  std::string Reason;
  uint32_t CpuidEax = 0, CpuidEbx = 0;
  bool EaxMatches = false, EbxMatches = false;
};

struct StepLoad {
  std::optional<Status> EntryStatus;  // none: the entry did not return
  bool Unloaded = false;              // the core freed the image after a failed entry
  Address ImageHandle;
};

struct StepFacts {
  StepAction Action = StepAction::LoadDriver;
  bool Ran = false;  // false once the boot had ended before the step
  std::optional<StepLoad> Load;
  std::optional<Status> LoadStatus;  // LoadImage refused the image
  std::optional<std::string> Note;
  std::optional<uint64_t> PlatformCalls;  // where the engine sees the calls
  std::optional<uint32_t> MachineStopped;
  bool DriverFaulted = false;
  std::optional<std::string> NotRunBecause;  // a step that did not run, where the engine knows why
};

struct HeapBufferFacts {
  uint32_t Handle = 0, Size = 0;
  uint8_t Lifetime = 0, Active = 0;
  bool SignatureOk = false;
  Address Node, Data;
  std::optional<uint32_t> MemoryType;  // of the pool or pages that hold it, where known
};

struct HeapBufferListFacts {
  bool Installed = false;
  uint64_t Instances = 0;
  std::optional<Address> Protocol;  // the instance walked
  std::optional<uint64_t> Version;
  std::vector<HeapBufferFacts> Buffers;
  std::optional<std::string> Error;  // why the walk stopped
};

struct WindowEntryFacts {
  uint64_t Base = 0, Length = 0, GcdType = 0, Attributes = 0;
};

struct LiveWindowTable {
  uint64_t Count = 0;  // mMmioWindowCount
  std::vector<WindowEntryFacts> Entries;
};

struct WindowTableFacts {
  size_t Load = 0;
  Shown<LiveWindowTable> Table;  // the module data, or why it is not read
};

// Who owns a GCD range.
struct Owner {
  enum class Kind { None, Driver, S3LibraryImage, AnotherImage, DxeCore, Handle };
  Kind Is = Kind::None;
  size_t Load = 0;  // Driver, S3LibraryImage
  Address Handle;   // Handle
  bool operator==(const Owner &) const = default;
};

struct DescriptorFacts {
  uint64_t Base = 0, Length = 0;
  uint32_t Type = 0;
  uint64_t Capabilities = 0, Attributes = 0;
  Owner By;
  bool operator==(const DescriptorFacts &) const = default;
};

struct GcdWindowFacts {
  uint64_t Base = 0, Length = 0;
  std::vector<DescriptorFacts> Before, After;
};

// A window name's data object in a table.
struct NameObject {
  uint32_t Offset = 0;
  std::string Encoding;
  std::optional<uint64_t> Value;
};

struct DsdtNameFacts {
  std::string Name;
  std::optional<NameObject> Before, After;  // none: not found
  bool Changed = false;
};

// The live firmware's DSDT the names were appended to.
struct FirmwareDsdtFacts {
  Address At;
  uint64_t Length = 0;
  bool InstalledIsItWithTheNames = false;
  bool ScenarioCopyMatches = false;
};

struct DsdtTableFacts {
  std::string Source;
  Address At;
  uint32_t Length = 0;
  uint64_t BytesChanged = 0;
  // The table's bytes as installed and as the boot left it (the page's hex
  // view); empty where the engine did not read them.
  std::vector<uint8_t> BytesBefore, BytesAfter;
  bool ChecksumOkBefore = false, ChecksumOkAfter = false;
  std::vector<DsdtNameFacts> Names;
  std::vector<std::string> Warnings;
  std::optional<FirmwareDsdtFacts> Firmware;
  std::optional<std::string> Note;
  // Published values that are not the window; none where the path is not known.
  std::optional<std::vector<std::string>> PublishedWarnings;
};

using DsdtFacts = std::optional<DsdtTableFacts>;  // none: the platform has no DSDT

// What the memory behind an S3 buffer is.
namespace memory {
struct NotPool {};  // no pool buffer holds the address
struct Pool {
  bool Freed = false;
  uint32_t Type = 0;
  uint64_t Size = 0;
};
struct Pages {  // pool blocks are not visible: the type of the pages
  uint32_t Type = 0;
};
struct HandedToSmm {};  // freed by the library after the hand-off; not read
}  // namespace memory
using MemoryState = std::variant<memory::NotPool, memory::Pool, memory::Pages, memory::HandedToSmm>;

struct PcdFacts {
  std::string Name;
  std::optional<uint64_t> Value;  // none: the PCD database does not know the token
};

struct S3RecordFacts {
  Address At;
  uint8_t Locked = 0, Closed = 0;  // the record's bytes as they are
  Address Table;
  MemoryState Memory;
};

struct S3TableHeaderFacts {
  uint32_t Signature = 0, Version = 0;
  uint64_t TableSize = 0, NextOffset = 0;
  std::optional<uint32_t> BoundaryMarker;
  std::optional<uint16_t> EndMarker;
};

struct S3TableFacts {
  Address At;
  MemoryState Memory;
  std::optional<S3TableHeaderFacts> Header;
};

struct SmmMessageBody {
  EFI_GUID HeaderGuid{};
  bool HeaderIsS3Handler = false;
  uint64_t MessageLength = 0;
  uint32_t Command = 0;
  Address PrivateData;
};

struct SmmMessageFacts {
  Address Buffer;
  std::optional<uint64_t> Size;  // none: a NULL size pointer
  Status Result;
  std::optional<SmmMessageBody> Body;  // the bytes held a whole S3 save message
};

struct SmmReceiptFacts {
  s3receiver::CloseReceipt Found;
  // The receiver checked each buffer against the pool (the platform model);
  // without it, PrivateDataLive and TableLive say only what it read.
  bool PoolChecked = false;
};

struct S3Facts {
  std::vector<PcdFacts> Pcds;
  std::optional<S3RecordFacts> Record;
  std::optional<S3TableFacts> Table;
  std::vector<SmmMessageFacts> Messages;
  std::vector<SmmReceiptFacts> Receipts;
};

struct EventFacts {
  Address Handle;
  uint32_t Type = 0;
  uint64_t Tpl = 0;
  std::string Notify;
  bool Closed = false;
  std::optional<EFI_GUID> Group;
  uint64_t Signalled = 0;  // the images' SignalEvent calls on its handle
};

struct MessageFacts {
  uint64_t Level = 0;
  std::string Text;
  std::optional<StepAction> During;
};

struct PostCodeFacts {
  uint16_t Port = 0;
  unsigned Width = 0;
  uint32_t Value = 0;
  std::string Meaning;
};

struct FaultFacts {
  std::string Service, Message;
};

// What the platform records against the driver: misuse of its services, and
// calls of services it does not model.
struct PlatformFaults {
  std::vector<FaultFacts> Misuse, Unmodelled;
};

struct PhaseFacts {
  std::string Phase;
  uint64_t Instructions = 0;
};

struct ImageFileFacts {
  std::string Path;
  std::optional<uint64_t> Bytes;
};

struct InstructionFacts {
  bool Counted = false;
  std::vector<PhaseFacts> Phases;
  uint64_t Total = 0;
  std::vector<ImageFileFacts> Images;
};

struct TraceArgument {
  uint64_t Value = 0;
  std::optional<EFI_GUID> Guid;  // the GUID it points at, for the arguments that take one
};

struct TraceResult {
  enum class Kind { Status, Value, Nothing, StoppedInside };
  Kind Is = Kind::Status;
  uint64_t Raw = 0;
};

struct TraceCallFacts {
  uint64_t Sequence = 0;
  unsigned Depth = 0;
  std::string Call;
  std::vector<TraceArgument> Arguments;
  TraceResult Result;
  bool Injected = false, Unsupported = false;
  std::optional<std::string> Site;   // where the engine knows it: the image and the return address's offset in it
  std::optional<std::string> Phase;  // where the engine knows it: "entry of load 1", "step 3 (signal ready_to_boot)"
};

// None where the boot was not asked for the trace (--trace).
using TraceFacts = std::optional<std::vector<TraceCallFacts>>;

struct NotTakenFacts {
  std::string Part, Reason;
};

// --dispatch dxe: one of our FFS files in the firmware's DXE volume, as OVMF's
// dispatcher took it.
struct DispatchedFileFacts {
  std::string File, Source, Depex;  // the file's GUID, where it came from, its depex decoded
  bool Dispatched = false;
  // Dispatched: the image's FvFile and Fv path nodes, LoadedImage's parent,
  // its place among the images the core loaded, and its entry's status.
  std::string FilePath, Volume;
  Address ParentHandle;
  std::string Place;
  bool BeforeBootManager = false;
  std::optional<Status> EntryStatus;  // none: the entry did not return
  // Not dispatched (once the boot manager ran our boot option): why, and the
  // depex terms that did not hold.
  std::optional<std::string> Why;
  std::vector<std::string> FailedTerms;
};

struct DispatchFacts {
  std::string By, Volume;
  DispatchedFileFacts Driver;
  std::optional<DispatchedFileFacts> S3LibraryOnly;
  uint64_t ImagesLoadedFromVolumes = 0;
  struct ReadyToLock {
    std::string By;
    bool Came = false;
    std::vector<std::pair<unsigned, bool>> AfterEntryOfLoad;  // load number, the lock came after its entry returned
    bool AfterEndOfDxe = false;
  } Lock;
  struct ReadyToBoot {
    std::string By;
    std::vector<std::string> SignalledFor;  // the boot option at each signal
    bool OurBootOptionStarted = false;
  } Boot;
  std::vector<StepAction> FirmwareOrder;  // the steps as the firmware gave them
  bool SameOrderAsTimeline = true;
  std::vector<StepAction> OutsideTheTimeline;  // events the timeline had no step left for
};

// How the machine started: from reset, or resumed from the state saved at
// the moment the harness starts (when that state was made, whether by this
// boot); the note says why it booted from reset, or why the state was made again.
struct MachineStartFacts {
  bool Resumed = false;
  std::optional<std::string> StateMade;
  bool StateMadeByThisBoot = false;
  std::optional<std::string> Note;
};

// The engine on real firmware: what ran, what it could not take.
struct RealFirmwareFacts {
  std::string Firmware;
  double WallSeconds = 0;
  uint64_t ProcessorStopsServed = 0;
  bool TimedOut = false, HarnessFinished = false;
  std::vector<NotTakenFacts> NotTaken;
  std::vector<std::string> FirmwareFacts;
  std::optional<std::string> HarnessError;
  std::vector<std::string> Problems;
  std::optional<DispatchFacts> Dispatch;  // --dispatch dxe
  MachineStartFacts MachineStart;
};

// What the operating system booted after the driver saw.
struct OsWindowFacts {
  uint64_t Base = 0, Length = 0;
  std::optional<std::string> Source;     // reserved windows: what reserved it
  std::optional<bool> InRuntimeMmio;     // reserved windows
  std::vector<std::string> MemoryMap, E820, Iomem, RootBus;
};

struct OsNameFacts {
  std::string Name;
  std::optional<uint64_t> Published, Os;
  bool Agree = false;
};

struct OsDsdtTable {
  uint64_t Length = 0;
  bool ChecksumValid = false;
  std::optional<bool> IdenticalToPublished;  // where the firmware's table at the hand-over is known
};

struct OsSeenFacts {
  std::string Kernel;
  bool ReportComplete = false;
  std::variant<std::string, OsDsdtTable> Dsdt;  // the table, or why it could not be read
  std::vector<std::string> KernelAcpiLines;
  std::optional<std::string> ChecksumWarning;
  std::vector<OsNameFacts> Names;
  std::string Evaluation;
  std::vector<OsWindowFacts> ReservedWindows, PublishedWindowsNotReserved;
  std::vector<std::string> ReportProblems;
  std::vector<std::string> Disagreements;
};

struct OsUnavailable {
  std::string Reason;
};

using OsFacts = std::variant<OsUnavailable, OsSeenFacts>;

struct NotFilledFacts {
  std::string Section, Reason;
};

// The names of the sections an engine may leave unshown, as
// engine.not_filled gives them.
namespace section {
inline constexpr char kPath[] = "path";
inline constexpr char kReadyToBootNotify[] = "path.ready_to_boot_notify";
inline constexpr char kHeapBufferList[] = "heap_buffer_list";
inline constexpr char kWindowTable[] = "window_table";
inline constexpr char kGcdWindows[] = "gcd_windows";
inline constexpr char kDsdt[] = "dsdt";
inline constexpr char kS3[] = "s3";
inline constexpr char kEvents[] = "events";
inline constexpr char kServiceFaults[] = "faults (platform services)";
inline constexpr char kInstructions[] = "instructions";
inline constexpr char kTrace[] = "trace";
}  // namespace section

struct BootRecord {
  ScenarioFacts Scenario;
  OutcomeFacts Outcome;
  Shown<PathFacts> Path;
  Shown<std::vector<std::string>> ReadyToBootNotify;  // the notify function each load registered
  std::vector<StepFacts> Timeline;
  Shown<HeapBufferListFacts> HeapBufferList;
  Shown<std::vector<WindowTableFacts>> WindowTable;
  Shown<std::vector<GcdWindowFacts>> GcdWindows;
  Shown<DsdtFacts> Dsdt;
  Shown<S3Facts> S3;
  Shown<std::vector<EventFacts>> Events;
  std::vector<MessageFacts> DebugMessages;
  std::vector<PostCodeFacts> PostCodes;
  std::vector<FaultFacts> MachineFaults;  // the processor's MSRs the scenario does not define
  Shown<PlatformFaults> ServiceFaults;
  Shown<InstructionFacts> Instructions;
  Shown<TraceFacts> Trace;
  std::optional<RealFirmwareFacts> RealFirmware;
  std::optional<OsFacts> OperatingSystem;  // none: the scenario asked for no OS
  std::vector<NotFilledFacts> NotFilled;   // each section not shown, in the record's order
};

}  // namespace report
