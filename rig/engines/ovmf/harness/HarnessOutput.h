// What the harness writes on QEMU's debug console (port 0x402), defined once
// for the harness, which writes it, and the rig (HarnessLog.cpp), which reads
// it back: one line per record, "DXH <kind> <field> <field>...", the fields
// separated by single spaces. A field's C++ type is its form on the line:
//   UINT8..UINT64  hexadecimal digits in lower case, no prefix
//   a word enum    one word of its list (WordsOf)
//   Bytes          hexadecimal pairs, "-" for none
//   Text           printable ASCII but '\' as it stands, every other byte as \xHH
//   Layout<T>      the bytes of a structure of the package, exactly its size
//   Maybe<T>       "-" where absent
//   a record       its own fields (RECORD_FIELDS), in their place
// The firmware's own messages share the console; the rig keeps only these
// lines. Freestanding: Write() takes any sink with Put(CHAR8).
#pragma once

#include "HeapBufferList.h"
#include "KelS3Lib.h"
#include "MmioWindowTable.h"
#include "efi/RecordFields.h"
#include "efi/ServiceSlots.h"
#include "smm/S3Receiver.h"
#include "uefi/UefiBaseType.h"

namespace harness::out {

using record::Maybe;
struct WordList;

}  // namespace harness::out

namespace slots {
// A slot of the service tables on the line: its name, "BootServices.LocateProtocol".
constexpr harness::out::WordList WordsOf(Slot);
}  // namespace slots

namespace harness::out {

struct Bytes {
  const VOID *Data = nullptr;
  UINTN Length = 0;
};
struct Text {
  const CHAR8 *Data = nullptr;
  UINTN Length = 0;
};
template <class T>
struct Layout {
  T Value;
};

struct WordList {
  const char *const *Words;
  UINTN Count;
};
template <UINTN N>
constexpr WordList Words(const char *const (&List)[N]) {
  return {List, N};
}

enum class GcdPhase : UINT8 { Before, After };
inline constexpr const char *kGcdPhaseWords[] = {"before", "after"};
constexpr WordList WordsOf(GcdPhase) { return Words(kGcdPhaseWords); }

enum class DsdtPhase : UINT8 { Firmware, Before, After };
inline constexpr const char *kDsdtPhaseWords[] = {"firmware", "before", "after"};
constexpr WordList WordsOf(DsdtPhase) { return Words(kDsdtPhaseWords); }

enum class ImageRole : UINT8 { Driver, S3LibraryOnly };
inline constexpr const char *kImageRoleWords[] = {"driver", "s3_library_only"};
constexpr WordList WordsOf(ImageRole) { return Words(kImageRoleWords); }

// Who installed EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL for a timeline step.
enum class ReadyToLockBy : UINT8 { Firmware, Harness };
inline constexpr const char *kReadyToLockByWords[] = {"firmware", "installed"};
constexpr WordList WordsOf(ReadyToLockBy) { return Words(kReadyToLockByWords); }

enum class Service : UINT8 { DebugPrint, SmmCommunication };
inline constexpr const char *kServiceWords[] = {"debug-print", "smm-communication"};
constexpr WordList WordsOf(Service) { return Words(kServiceWords); }

// The harness started; ReportAfterStop is where the rig enters it in place of
// a fatal stop's display.
struct Begin {
  static constexpr const char kKind[] = "begin";
  UINT64 ReportAfterStop = 0;
  RECORD_FIELDS(ReportAfterStop)
};
// The rig entered the harness in place of a stop's display.
struct Stopped {
  static constexpr const char kKind[] = "stopped";
  RECORD_FIELDS()
};
// The harness gave up.
struct Error {
  static constexpr const char kKind[] = "error";
  UINT64 Status = 0;
  Text Why;
  RECORD_FIELDS(Status, Why)
};
struct ServiceInstalled {
  static constexpr const char kKind[] = "service";
  Service Which = Service::DebugPrint;
  UINT64 Status = 0;
  RECORD_FIELDS(Which, Status)
};
struct CommBuffer {
  static constexpr const char kKind[] = "comm-buffer";
  UINT64 Address = 0;  // 0: none provided
  RECORD_FIELDS(Address)
};
struct PcdWrapper {
  static constexpr const char kKind[] = "pcd-wrapper";
  UINT64 Status = 0, Handle = 0, Tokens = 0;
  RECORD_FIELDS(Status, Handle, Tokens)
};
struct PcdRestored {
  static constexpr const char kKind[] = "pcd-restored";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};
// The copy of the firmware's HOB list the scenario's HOBs were added to.
struct HobCopy {
  static constexpr const char kKind[] = "hob-copy";
  UINT64 Original = 0, Copy = 0, FirmwareBytes = 0, AddedBytes = 0, LeftToFirmware = 0;
  RECORD_FIELDS(Original, Copy, FirmwareBytes, AddedBytes, LeftToFirmware)
};
// The DSDT put in place of the firmware's, and where the FADT points after.
struct DsdtSwap {
  static constexpr const char kKind[] = "dsdt-swap";
  UINT64 Uninstalled = 0, Installed = 0, OldDsdt = 0;
  Maybe<UINT64> FadtDsdt, FadtXDsdt;  // absent without an FADT
  RECORD_FIELDS(Uninstalled, Installed, OldDsdt, FadtDsdt, FadtXDsdt)
};
struct GcdMap {
  static constexpr const char kKind[] = "gcd-map";
  GcdPhase Phase = GcdPhase::Before;
  UINT64 Status = 0, Count = 0;
  RECORD_FIELDS(Phase, Status, Count)
};
struct GcdDescriptor {
  static constexpr const char kKind[] = "gcd";
  GcdPhase Phase = GcdPhase::Before;
  UINT64 Base = 0, Length = 0, Capabilities = 0, Attributes = 0, Type = 0, Owner = 0;
  RECORD_FIELDS(Phase, Base, Length, Capabilities, Attributes, Type, Owner)
};
// The installed DSDT (firmware: the firmware's own, before the names were
// appended); no bytes where no DSDT is found.
struct Dsdt {
  static constexpr const char kKind[] = "dsdt";
  DsdtPhase Phase = DsdtPhase::Before;
  UINT64 Address = 0;
  Bytes Table;
  RECORD_FIELDS(Phase, Address, Table)
};
struct TimelineBegin {
  static constexpr const char kKind[] = "timeline-begin";
  RECORD_FIELDS()
};
struct TimelineEnd {
  static constexpr const char kKind[] = "timeline-end";
  RECORD_FIELDS()
};
struct Step {
  static constexpr const char kKind[] = "step";
  UINT64 Index = 0, Repeat = 0;
  UINT32 Kind = 0;  // StepKind (HarnessInput.h)
  RECORD_FIELDS(Index, Repeat, Kind)
};
// An image loaded and held (ReleaseFlag: the byte the rig sets to let it start).
struct Load {
  static constexpr const char kKind[] = "load";
  UINT64 Number = 0;
  ImageRole Role = ImageRole::Driver;
  UINT64 Base = 0, Size = 0, Handle = 0, ReleaseFlag = 0;
  RECORD_FIELDS(Number, Role, Base, Size, Handle, ReleaseFlag)
};
struct LoadFailed {
  static constexpr const char kKind[] = "load-failed";
  UINT64 Number = 0, Status = 0;
  RECORD_FIELDS(Number, Status)
};
// StartImage returned; the HOB list copy's publication and restoration.
struct Entry {
  static constexpr const char kKind[] = "entry";
  UINT64 Number = 0, Status = 0, HobPublished = 0, HobRestored = 0;
  RECORD_FIELDS(Number, Status, HobPublished, HobRestored)
};
struct ReadyToLock {
  static constexpr const char kKind[] = "ready-to-lock";
  ReadyToLockBy By = ReadyToLockBy::Firmware;
  Maybe<UINT64> Status;  // the harness's install
  RECORD_FIELDS(By, Status)
};
struct ReadyToBoot {
  static constexpr const char kKind[] = "ready-to-boot";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};
// A message of the debug print service.
struct Message {
  static constexpr const char kKind[] = "msg";
  UINT64 Level = 0;
  Text Body;
  RECORD_FIELDS(Level, Body)
};
// A call of the SMM communication protocol: the buffer's bytes as handed.
struct SmmCall {
  static constexpr const char kKind[] = "smm";
  UINT64 Status = 0, Buffer = 0;
  Maybe<UINT64> Size;  // absent for a NULL size pointer
  Bytes Content;
  RECORD_FIELDS(Status, Buffer, Size, Content)
};
struct SmmReceipt {
  static constexpr const char kKind[] = "smm-receipt";
  s3receiver::CloseReceipt Receipt;
  RECORD_FIELDS(Receipt)
};
struct HeapList {
  static constexpr const char kKind[] = "heap-list";
  UINT64 Status = 0, Instances = 0, Interface = 0;
  RECORD_FIELDS(Status, Instances, Interface)
};
struct HeapVersion {
  static constexpr const char kKind[] = "heap-version";
  UINT64 Version = 0;
  RECORD_FIELDS(Version)
};
struct HeapBuffer {
  static constexpr const char kKind[] = "heap-buffer";
  UINT64 Node = 0;
  Layout<HeapBufferHeader> Header{};
  UINT32 MemoryType = 0;  // of the pages holding the node
  RECORD_FIELDS(Node, Header, MemoryType)
};
// The walk met a link it cannot follow, or did not come back to its head.
struct HeapBroken {
  static constexpr const char kKind[] = "heap-broken";
  UINT64 Link = 0;
  RECORD_FIELDS(Link)
};
struct Pcd {
  static constexpr const char kKind[] = "pcd";
  UINT32 Token = 0;
  UINT64 Value = 0;
  RECORD_FIELDS(Token, Value)
};
struct S3Record {
  static constexpr const char kKind[] = "s3-record";
  UINT64 Address = 0;
  Layout<KelS3LibPrivateData> Record{};
  UINT32 MemoryType = 0;
  RECORD_FIELDS(Address, Record, MemoryType)
};
// The table's header and the markers its sizes point at, inside the table the
// library allocates.
struct S3Table {
  static constexpr const char kKind[] = "s3-table";
  UINT64 Address = 0;
  Layout<KelS3LibTableHeader> Header{};
  UINT32 MemoryType = 0;
  Maybe<UINT32> BoundaryMarker;
  Maybe<UINT16> EndMarker;
  RECORD_FIELDS(Address, Header, MemoryType, BoundaryMarker, EndMarker)
};
struct WindowEntries {
  MmioWindowEntry Entry[2];
};
// A driver load's module data: mMmioWindowTable and mMmioWindowCount.
struct WindowTable {
  static constexpr const char kKind[] = "window-table";
  UINT64 Load = 0;
  Layout<WindowEntries> Entries{};
  UINT64 Count = 0;
  RECORD_FIELDS(Load, Entries, Count)
};
struct Done {
  static constexpr const char kKind[] = "done";
  RECORD_FIELDS()
};
struct OsStart {
  static constexpr const char kKind[] = "os-start";
  RECORD_FIELDS()
};
struct OsStartFailed {
  static constexpr const char kKind[] = "os-start-failed";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};

// --dispatch dxe, from the rig's platform driver: the HOB list copy published
// for the rest of the boot.
struct HobPublished {
  static constexpr const char kKind[] = "hob-published";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};
// An image the DXE core loaded: its FvFile name (none: another file path).
struct Image {
  static constexpr const char kKind[] = "image";
  Bytes File;
  RECORD_FIELDS(File)
};
// One of our images among them, before its "load": its file, the volume's
// name from its device's path (none where the path has no Fv node), and
// LoadedImage's ParentHandle.
struct Dispatch {
  static constexpr const char kKind[] = "dispatch";
  UINT64 Number = 0;
  Bytes File, Volume;
  UINT64 Parent = 0;
  RECORD_FIELDS(Number, File, Volume, Parent)
};
// The boot manager signalled the end of DXE.
struct EndOfDxe {
  static constexpr const char kKind[] = "end-of-dxe";
  RECORD_FIELDS()
};
// An event of the firmware's (StepKind) the scenario's timeline has no step left for.
struct FirmwareStep {
  static constexpr const char kKind[] = "firmware-step";
  UINT32 Kind = 0;
  RECORD_FIELDS(Kind)
};
// At a ready-to-boot: the boot option the boot manager is starting
// (BootCurrent; absent without one) and its description.
struct BootCurrent {
  static constexpr const char kKind[] = "boot-current";
  Maybe<UINT16> Number;
  Text Description;
  RECORD_FIELDS(Number, Description)
};
// Our boot option handed over to the platform driver.
struct BootOption {
  static constexpr const char kKind[] = "boot-option";
  RECORD_FIELDS()
};
// A protocol a depex of our files names, looked for then.
struct Protocol {
  static constexpr const char kKind[] = "protocol";
  Layout<EFI_GUID> Guid{};
  UINT64 Status = 0;
  RECORD_FIELDS(Guid, Status)
};

// The firmware has an SMM communication protocol of its own (a build with
// SMM): the harness installs none, and the images' messages go into SMM.
struct FirmwareSmmCommunication {
  static constexpr const char kKind[] = "firmware-smm-communication";
  UINT64 Interface = 0;
  RECORD_FIELDS(Interface)
};

// The recording wrappers put in front of the firmware's services
// (ServiceWrappers.h), and taken away again before the state report.
struct Recording {
  static constexpr const char kKind[] = "recording";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};
struct RecordingRemoved {
  static constexpr const char kKind[] = "recording-removed";
  UINT64 Status = 0;
  RECORD_FIELDS(Status)
};

// How a recorded call ended: the firmware answered, a planned failure
// answered in its place, or a fatal stop never let it return.
enum class CallEnd : UINT8 { Returned, Injected, StoppedInside };
inline constexpr const char *kCallEndWords[] = {"returned", "injected", "stopped-inside"};
constexpr WordList WordsOf(CallEnd) { return Words(kCallEndWords); }

// A call one of our images made into the firmware (CallRecorder.h), written
// when it returned: a notify's calls come before the call they ran in, so
// Sequence gives the order in which they were made.
struct Call {
  static constexpr const char kKind[] = "call";
  UINT64 Sequence = 0;
  slots::Slot Service = slots::Slot::Count;
  UINT64 Depth = 0;  // recorded calls running around it
  UINT64 Load = 0;   // the load whose image called (1-based)
  UINT64 Site = 0;   // the call's return address, from the image's base
  CallEnd End = CallEnd::Returned;
  Maybe<UINT64> Result;  // absent: the service returns nothing, or never returned
  Bytes Args;            // the arguments as 64-bit values
  Maybe<Layout<EFI_GUID>> Guid;  // what the argument that takes a GUID points at
  Maybe<UINT64> Output;          // what its last T ** argument received, after a success
  RECORD_FIELDS(Sequence, Service, Depth, Load, Site, End, Result, Args, Guid, Output)
};

// Every record kind, for the code that handles each (the rig's reader, the
// round-trip test).
#define HARNESS_OUTPUT_RECORDS(X)                                                                         \
  X(Begin) X(Stopped) X(Error) X(ServiceInstalled) X(CommBuffer) X(PcdWrapper) X(PcdRestored) X(HobCopy)  \
  X(DsdtSwap) X(GcdMap) X(GcdDescriptor) X(Dsdt) X(TimelineBegin) X(TimelineEnd) X(Step) X(Load)          \
  X(LoadFailed) X(Entry) X(ReadyToLock) X(ReadyToBoot) X(Message) X(SmmCall) X(SmmReceipt) X(HeapList)    \
  X(HeapVersion) X(HeapBuffer) X(HeapBroken) X(Pcd) X(S3Record) X(S3Table) X(WindowTable) X(Done)         \
  X(OsStart) X(OsStartFailed) X(HobPublished) X(Image) X(Dispatch) X(EndOfDxe) X(FirmwareStep) X(BootCurrent)       \
  X(BootOption) X(Protocol) X(Recording) \
  X(RecordingRemoved) X(Call) X(FirmwareSmmCommunication)

constexpr bool SameWord(const char *A, const char *B) {
  while (*A != '\0' && *A == *B) A++, B++;
  return *A == *B;
}
constexpr bool KindsDiffer() {
#define HARNESS_OUTPUT_KIND(R) R::kKind,
  const char *const Kinds[] = {HARNESS_OUTPUT_RECORDS(HARNESS_OUTPUT_KIND)};
#undef HARNESS_OUTPUT_KIND
  for (const char *const &A : Kinds) {
    for (const char *const &B : Kinds) {
      if (&A != &B && SameWord(A, B)) return false;
    }
  }
  return true;
}
static_assert(KindsDiffer(), "every record kind has a word of its own");

}  // namespace harness::out

namespace slots {
constexpr harness::out::WordList WordsOf(Slot) { return harness::out::Words(kSlotNames); }
}  // namespace slots

namespace harness::out {

inline constexpr char kLinePrefix[] = "DXH ";
inline constexpr CHAR8 kDigits[] = "0123456789abcdef";

// Writes one record's fields, each after a space.
template <class Sink>
class FieldWriter {
 public:
  explicit FieldWriter(Sink &Out) : Out(Out) {}
  template <class... F>
  void operator()(const F &...Fields) {
    (Field(Fields), ...);
  }

 private:
  void Put(const char *Word) {
    while (*Word != '\0') Out.Put(*Word++);
  }
  void Field(UINT64 Value) {
    CHAR8 Digits[16];
    UINTN Count = 0;
    do {
      Digits[Count++] = kDigits[Value & 0xF];
      Value >>= 4;
    } while (Value != 0);
    Out.Put(' ');
    while (Count > 0) Out.Put(Digits[--Count]);
  }
  void Field(UINT32 Value) { Field(static_cast<UINT64>(Value)); }
  void Field(UINT16 Value) { Field(static_cast<UINT64>(Value)); }
  void Field(UINT8 Value) { Field(static_cast<UINT64>(Value)); }
  void Field(const Bytes &B) { PutBytes(static_cast<const UINT8 *>(B.Data), B.Length); }
  void Field(const Text &T) {
    Out.Put(' ');
    for (UINTN Index = 0; Index < T.Length; Index++) {
      const UINT8 C = static_cast<UINT8>(T.Data[Index]);
      if (C > ' ' && C < 0x7F && C != '\\') {
        Out.Put(static_cast<CHAR8>(C));
        continue;
      }
      Out.Put('\\');
      Out.Put('x');
      Out.Put(kDigits[C >> 4]);
      Out.Put(kDigits[C & 0xF]);
    }
  }
  template <class T>
  void Field(const Layout<T> &L) {
    PutBytes(reinterpret_cast<const UINT8 *>(&L.Value), sizeof(T));
  }
  template <class T>
  void Field(const Maybe<T> &M) {
    if (M.Present) {
      Field(M.Value);
    } else {
      Out.Put(' ');
      Out.Put('-');
    }
  }
  template <class E>
  auto Field(const E &Word) -> decltype(WordsOf(Word), void()) {
    Out.Put(' ');
    Put(WordsOf(Word).Words[static_cast<UINTN>(Word)]);
  }
  template <class R>
  auto Field(const R &Nested) -> decltype(Nested.EachField(*this), void()) {
    Nested.EachField(*this);
  }
  void PutBytes(const UINT8 *Data, UINTN Length) {
    Out.Put(' ');
    if (Length == 0) Out.Put('-');
    for (UINTN Index = 0; Index < Length; Index++) {
      Out.Put(kDigits[Data[Index] >> 4]);
      Out.Put(kDigits[Data[Index] & 0xF]);
    }
  }

  Sink &Out;
};

template <class Sink, class R>
void Write(Sink &Out, const R &Record) {
  for (const char *C = kLinePrefix; *C != '\0'; C++) Out.Put(*C);
  for (const char *C = R::kKind; *C != '\0'; C++) Out.Put(*C);
  Record.EachField(FieldWriter<Sink>(Out));
  Out.Put('\n');
}

}  // namespace harness::out
