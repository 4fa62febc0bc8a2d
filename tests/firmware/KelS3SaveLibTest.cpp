// The S3 save library across one boot as the platform sees it: the shared
// record and table created or joined through the PCDs by every image that
// carries the library, the lock at DxeSmmReadyToLock, the close and hand-off
// to the SMM receiver at ready-to-boot, the stops with the halt answered and
// not, and the destructor when the driver's entry fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "EngineParam.h"
#include "KelS3Lib.h"
#include "uefi/Protocol/PcdProtocol.h"
#include "sim/GuidUtil.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using sim::Arena;
using sim::ImageKind;
using Texts = std::vector<std::string>;
using Stops = std::vector<uint32_t>;

// Boots images that carry the S3 save library on a simulated platform and follows the shared
// record and table from creation to hand-off. The images of one boot share state through PCD
// values: the first creates the record and the table and publishes their addresses, later ones
// read them. Loading an image runs the constructor, installing the ready-to-lock protocol sets the
// lock, and the ready-to-boot signal validates, closes, hands off and frees the table. PCD sizes
// and injected constructor failures must therefore be set before Load, and damage to the table
// after it but before the signal.
constexpr UINTN kRecordPtr = binding::kPcdKelS3LibPrivateDataPtr;
constexpr UINTN kTablePtr = binding::kPcdKelS3LibTablePtr;
constexpr UINTN kTableSize = binding::kPcdKelS3LibTableSize;
constexpr UINTN kCommBufferPtr = binding::kPcdKelS3SaveSmmCommBufferPtr;
// The pool type of both the record and the table. Injected failures count within this type, so for
// the library alone allocation 1 is the record and allocation 2 the table.
constexpr uint32_t kRuntimeData = EfiRuntimeServicesData;

const char kAllocation[] = "KelS3LibPrivateData allocation\n";
const char kAllocateFail[] = "KelS3LibPrivateData allocate fail\n";
const char kSize4000[] = "KelS3LibTableHeader buffer size = 0x4000\n";
const char kTableAllocateFail[] = "KelS3LibTableHeader allocate fail\n";
const char kCloseTable[] = "KelS3SaveCloseTableCallBack\n";
const char kNoTable[] = "mKelS3LibPrivateData is NULL\n";
const char kSignatureFail[] = "KelS3Lib table Signature check fail\n";
const char kBoundaryFail[] = "KelS3Lib table boundary check fail\n";
const char kNextOffsetFail[] = "KelS3Lib table NextOffset check fail\n";
// The blank before the newline belongs to the text, since messages are compared whole.
const char kNoSmm[] = "KelS3SaveLib locate SmmCommunicationProtocol fail \n";

std::string SizeMessage(uint64_t Size) {
  // The longest text takes 54 bytes: 36 up to and including 0x, 16 hex digits, the newline and the
  // terminator.
  char Text[64];
  std::snprintf(Text, sizeof Text, "KelS3LibTableHeader buffer size = 0x%llx\n", static_cast<unsigned long long>(Size));
  return Text;
}

// 0 leaves the halt probe unanswered, so a stop ends the boot; the tests pass 1 to have the stop
// recorded and returned from.
sim::PlatformConfig WithHaltAnswer(uint16_t Answer) {
  sim::PlatformConfig Config;
  Config.Machine.HaltAnswer = Answer;
  return Config;
}

// Scenarios run on both engines; the platform's own services are driven from
// the test on the host engine only.
struct KelS3SaveLib : OnBothEngines {};

// One boot: the platform and what the library left in it.
struct S3Boot {
  explicit S3Boot(sim::EngineFactory Factory, uint16_t HaltAnswer = 0) : P(WithHaltAnswer(HaltAnswer), std::move(Factory)) {}

  // May be called repeatedly on one S3Boot; each call loads a further image into the same boot,
  // with the PCDs, pool and events left by the earlier ones.
  sim::EntryResult Load(ImageKind Kind = ImageKind::S3SaveLibOnly) { return P.LoadImage(Kind); }
  void ReadyToLock() { P.InstallProtocol(binding::kDxeSmmReadyToLockProtocolGuid); }

  // A token that is not defined reads as 0, which the tests treat like an address that was never
  // published.
  uint64_t Pcd(UINTN Token) { return P.GetPcds().Value(Token).value_or(0); }
  // Meaningful only once the record address has been published, so tests of failed constructors
  // check the PCD first.
  KelS3LibPrivateData *Record() { return Arena::At<KelS3LibPrivateData>(Pcd(kRecordPtr)); }
  uint64_t TableAddress() { return Pcd(kTablePtr); }
  uint8_t *Table() { return Arena::At<uint8_t>(TableAddress()); }
  KelS3LibTableHeader *Header() { return Arena::At<KelS3LibTableHeader>(TableAddress()); }
  const sim::PoolBlock *Block(uint64_t Address) { return P.GetPool().Find(Address); }
  // Needs a table the pool handed out. The pool keeps the entry of a freed block, so the question
  // can still be asked after the close.
  bool TableFreed() { return Block(TableAddress())->Freed; }
  // Put together from single bytes, low byte first, so the offset may be odd. The shift binds
  // tighter than the bitwise or.
  uint16_t U16At(uint64_t Offset) { return static_cast<uint16_t>(Table()[Offset] | Table()[Offset + 1] << 8); }

  Texts Messages() { return P.GetDebugPrint().Texts(); }
  Stops Intercepted() { return P.GetMachine().InterceptedStops(); }
  std::vector<sim::EventState> EventsWhere(bool Grouped) {
    std::vector<sim::EventState> Found;
    for (const sim::EventState &E : P.GetEvents().All()) {
      // The two library events differ in that the close event belongs to an event group and the
      // lock event does not. The level test keeps out events with another notify level, such as
      // the TPL_NOTIFY one of the driver's entry. Closed events stay in the result, so tests can
      // look at their Closed flag.
      if (E.NotifyFunction != 0 && E.NotifyTpl == TPL_CALLBACK && E.Group.has_value() == Grouped) Found.push_back(E);
    }
    return Found;
  }
  std::vector<sim::EventState> LockEvents() { return EventsWhere(false); }
  std::vector<sim::EventState> CloseEvents() { return EventsWhere(true); }
  // From is an index into the call log. A test that saves the log's size before a step and passes
  // it here counts only the calls made since.
  size_t CallsTo(std::string_view Name, size_t From = 0) {
    size_t Count = 0;
    const auto &Calls = P.Log().Calls();
    for (size_t I = From; I < Calls.size(); I++) Count += sim::GetServiceInfo(Calls[I].Id).Name == Name;
    return Count;
  }
  size_t Faults() { return P.Log().Faults().size(); }
  const auto &Communications() { return P.GetSmmCommunication().Calls(); }
  const auto &Receipts() { return P.GetSmmCommunication().Receipts(); }

  sim::Platform P;
};

// The 40 bytes of a close message for a record at PrivateData.
std::vector<uint8_t> CloseMessage(uint64_t PrivateData) {
  // 16 bytes of handler GUID, the message length 16 in 8 bytes, the command 1 in 4 bytes and 4
  // bytes of padding make 32; the record address adds the last 8.
  std::vector<uint8_t> Bytes = {0xF0, 0x61, 0x40, 0x5C, 0x51, 0xD0, 0x43, 0x4F, 0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3,
                                0xCE, 0xC0, 16,   0,    0,    0,    0,    0,    0,    0,    1,    0,    0,    0,
                                0,    0,    0,    0};
  // Appended low byte first: 0x1234 becomes 34 12 and six zeros.
  for (int I = 0; I < 8; I++) Bytes.push_back(static_cast<uint8_t>(PrivateData >> (8 * I)));
  return Bytes;
}

TEST_P(KelS3SaveLib, FirstImageCreatesRecordTableAndBothEvents) {
  // The bare library and the full driver must leave the same library state, although the driver's
  // entry does further work of its own.
  for (ImageKind Kind : {ImageKind::S3SaveLibOnly, ImageKind::Driver}) {
    S3Boot B(Factory());
    sim::EntryResult Entry = B.Load(Kind);
    ASSERT_TRUE(Entry.Returned);
    EXPECT_EQ(Entry.Status, status::kSuccess);
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000}));
    for (const sim::DebugMessage &M : B.P.GetDebugPrint().Messages()) EXPECT_EQ(M.Level, 0x0004000000000000ull);
    ASSERT_NE(B.Pcd(kRecordPtr), 0u);
    ASSERT_NE(B.TableAddress(), 0u);
    const KelS3LibPrivateData *Record = B.Record();
    EXPECT_EQ(Record->Locked, 0);
    EXPECT_EQ(Record->Closed, 0);
    // The table address is held twice, in the record and in the PCD, and the two have to agree.
    EXPECT_EQ(Record->Table, B.TableAddress());
    const sim::PoolBlock *RecordBlock = B.Block(B.Pcd(kRecordPtr));
    EXPECT_EQ(RecordBlock->Size, 16u);
    EXPECT_EQ(RecordBlock->Type, kRuntimeData);
    EXPECT_EQ(B.Block(B.TableAddress())->Type, kRuntimeData);
    ASSERT_EQ(B.LockEvents().size(), 1u);
    EXPECT_FALSE(B.LockEvents()[0].Closed);
    ASSERT_EQ(B.CloseEvents().size(), 1u);
    // The group is what makes the event fire at ready-to-boot; an ungrouped event would never be
    // signalled by it.
    EXPECT_TRUE(sim::GuidEqual(*B.CloseEvents()[0].Group, binding::kEventReadyToBootGuid));
    EXPECT_EQ(B.CallsTo("RegisterProtocolNotify"), 1u);
    EXPECT_EQ(B.Faults(), 0u);
    EXPECT_TRUE(B.Intercepted().empty());
  }
}

TEST_P(KelS3SaveLib, NewTableBytesAreExactlyTheHeaderAndTheBoundaryMarker) {
  S3Boot B(Factory());
  B.Load();
  const uint8_t Head[0x30] = {0x41, 0x53, 0x33, 0x54, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,    0,    0,    0,    0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(B.Table(), Head, sizeof Head), 0);
  const uint8_t Boundary[4] = {0x44, 0x88, 0x55, 0x01};
  // The marker lies directly behind the 0x4000 bytes of the table, which is why the buffer has 4
  // bytes more than the table.
  EXPECT_EQ(std::memcmp(B.Table() + 0x4000, Boundary, 4), 0);
  size_t NonZero = 0;
  // Starts behind the 0x30-byte header and stops before the marker.
  for (size_t I = 0x30; I < 0x4000; I++) NonZero += B.Table()[I] != 0;
  EXPECT_EQ(NonZero, 0u) << "the record region starts zeroed";
}

TEST_P(KelS3SaveLib, RequestedSizeEnlargesTheBufferNotTheTable) {
  struct Case {
    // Shown is the larger of the request and 0x4000, and Buffer is 4 more for the marker: 0x3FFF
    // is raised to 0x4000 and gives 0x4004, while 0x8000 gives 0x8004.
    uint64_t Requested, Shown, Buffer;
  } Cases[] = {{0, 0x4000, 0x4004},        {0x3FFF, 0x4000, 0x4004},   {0x4000, 0x4000, 0x4004},
               {0x8000, 0x8000, 0x8004},   {0x10000, 0x10000, 0x10004}};
  for (const Case &C : Cases) {
    S3Boot B(Factory());
    B.P.GetPcds().Define(kTableSize, C.Requested);
    B.Load();
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, SizeMessage(C.Shown)})) << C.Requested;
    EXPECT_EQ(B.Block(B.TableAddress())->Size, C.Buffer) << C.Requested;
    // The header keeps 0x4000 whatever was asked for, so the marker stays at 0x4000 even in a
    // larger buffer.
    EXPECT_EQ(B.Header()->TableSize, 0x4000u);
    B.P.SignalReadyToBoot();
    ASSERT_EQ(B.Receipts().size(), 1u) << C.Requested;
    EXPECT_EQ(B.Receipts()[0].BoundaryMarker, binding::kS3TableBoundaryMarker) << "the table validated and closed";
  }
}

TEST_P(KelS3SaveLib, LaterImageJoinsRecordAndTableWithoutPrintingOrAllocating) {
  S3Boot B(Factory());
  B.Load();
  uint64_t Record = B.Pcd(kRecordPtr);
  uint64_t Table = B.TableAddress();
  // Remembers where the log stands, so the counts below cover the second image alone.
  size_t Before = B.P.Log().Calls().size();
  size_t MessagesBefore = B.Messages().size();
  sim::EntryResult Second = B.Load();
  ASSERT_TRUE(Second.Returned);
  EXPECT_EQ(Second.Status, status::kSuccess);
  EXPECT_EQ(B.Messages().size(), MessagesBefore);
  EXPECT_EQ(B.CallsTo("AllocatePool", Before), 0u);
  // A second pair of events would close the shared table twice, so an image that finds a record
  // must not create any.
  EXPECT_EQ(B.CallsTo("CreateEvent", Before) + B.CallsTo("CreateEventEx", Before), 0u);
  EXPECT_EQ(B.CallsTo("Set64", Before), 0u);
  EXPECT_EQ(B.Pcd(kRecordPtr), Record);
  EXPECT_EQ(B.TableAddress(), Table);
  // Only the first image's notifications close the table, once.
  B.P.SignalReadyToBoot();
  EXPECT_EQ(B.Communications().size(), 1u);
  EXPECT_EQ(B.Faults(), 0u);
}

TEST_P(KelS3SaveLib, RecordCreatedWhileATableAddressExistsIsNeverClosed) {
  S3Boot B(Factory());
  // The address is never dereferenced. Its mere presence keeps the library from creating a table,
  // and the record's own Table field stays 0.
  B.P.GetPcds().Define(kTablePtr, 0x5000);  // a table some earlier component published
  B.Load();
  EXPECT_EQ(B.Messages(), Texts{kAllocation});
  EXPECT_EQ(B.Record()->Table, 0u);
  EXPECT_EQ(B.TableAddress(), 0x5000u);
  size_t Before = B.P.Log().Calls().size();
  B.P.SignalReadyToBoot();
  EXPECT_EQ(B.Messages(), (Texts{kAllocation, kCloseTable, kNoTable}));
  // The close takes the table from the record and does not consult the PCD, so the foreign table
  // at 0x5000 is neither validated nor freed.
  EXPECT_EQ(B.CallsTo("Get64", Before), 0u);
  EXPECT_EQ(B.CallsTo("FreePool", Before), 0u);
  EXPECT_TRUE(B.Communications().empty());
  EXPECT_EQ(B.Record()->Closed, 0);
}

TEST_P(KelS3SaveLib, ReadyToLockMarksTheRecordOnceWheneverItIsInstalled) {
  struct Case {
    const char *Name;
    bool Before;
    // How often the protocol is installed after loading; together with Before this covers a
    // notification inside the constructor, after it, and repeated.
    unsigned After;
  } Cases[] = {{"before the constructor", true, 0},
               {"after the constructor", false, 1},
               {"twice after", false, 2},
               {"before and again after", true, 1}};
  for (const Case &C : Cases) {
    S3Boot B(Factory());
    if (C.Before) B.ReadyToLock();  // seen by the first run inside the event's creation
    B.Load();
    for (unsigned I = 0; I < C.After; I++) B.ReadyToLock();
    EXPECT_EQ(B.Record()->Locked, 1) << C.Name;
    ASSERT_EQ(B.LockEvents().size(), 1u) << C.Name;
    EXPECT_TRUE(B.LockEvents()[0].Closed) << C.Name;
    // The notification closes its own event, so a second installation finds nothing to notify and
    // the count stays at 1.
    EXPECT_EQ(B.CallsTo("CloseEvent"), 1u) << C.Name;
    EXPECT_EQ(B.Record()->Closed, 0) << C.Name;
    EXPECT_EQ(B.Faults(), 0u) << C.Name;
  }
}

// As on OVMF, whose boot manager installs ready-to-lock before any driver of a
// boot option runs: the lock event is closed inside its own creation, and a
// core that hands freed memory out again gives its handle to the close event.
// The library must not use the stale handle afterwards.
TEST_P(KelS3SaveLib, TheCloseEventMayTakeTheClosedLockEventsHandle) {
  S3Boot B(Factory());
  B.ReadyToLock();
  ASSERT_TRUE(B.Load(ImageKind::Driver).Returned);
  ASSERT_EQ(B.LockEvents().size(), 1u);
  ASSERT_EQ(B.CloseEvents().size(), 1u);
  EXPECT_TRUE(B.LockEvents()[0].Closed);
  // The handles coincide just for parameters whose pool gives freed memory out again. There the
  // library would hit its live close event if it closed the lock event's old handle once more.
  EXPECT_EQ(B.CloseEvents()[0].Handle == B.LockEvents()[0].Handle, GetParam().ReuseFreedMemory);
  B.P.SignalReadyToBoot();
  EXPECT_TRUE(B.TableFreed()) << "the close ran through its own event";
  EXPECT_EQ(B.Faults(), 0u);
}

TEST_P(KelS3SaveLib, CloseHandsTheTableOffOnceWhetherOrNotLocked) {
  for (bool Locked : {false, true}) {
    S3Boot B(Factory());
    B.Load();
    if (Locked) B.ReadyToLock();
    uint64_t CommBuffer = B.P.GetPcds().ProvidedCommBuffer();
    // The filler lies under the padding too, so the exact comparison with CloseMessage fails
    // unless the buffer was cleared before the message was written.
    std::memset(Arena::At<void>(CommBuffer), 0xCC, 40);  // left over by someone else: the close zeroes it
    B.P.SignalReadyToBoot();
    // The first signal closed the event along with the table, so the second one prints, sends and
    // frees nothing.
    B.P.SignalReadyToBoot();
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable}));
    ASSERT_EQ(B.Communications().size(), 1u);
    const sim::SmmCommunicateCall &Call = B.Communications()[0];
    EXPECT_EQ(Call.This, B.P.GetSmmCommunication().Interface());
    EXPECT_EQ(Call.Buffer, CommBuffer);
    EXPECT_EQ(Call.Size, 40u);
    EXPECT_EQ(Call.Bytes, CloseMessage(B.Pcd(kRecordPtr)));
    ASSERT_EQ(B.Receipts().size(), 1u);
    const sim::S3CloseReceipt &Got = B.Receipts()[0];
    EXPECT_EQ(Got.Command, 1u);
    EXPECT_TRUE(Got.PrivateDataLive);
    EXPECT_EQ(Got.Locked, Locked ? 1 : 0);
    EXPECT_EQ(Got.Table, B.TableAddress());
    EXPECT_TRUE(Got.TableLive) << "handed off before it is freed";
    // The end marker is written at NextOffset without advancing it, so an empty table still
    // reports 0x30, the size of its header.
    EXPECT_EQ(Got.NextOffset, 0x30u);
    EXPECT_EQ(Got.EndMarker, 0xFFFF);
    EXPECT_EQ(Got.BoundaryMarker, binding::kS3TableBoundaryMarker);
    EXPECT_EQ(B.Record()->Closed, 1);
    EXPECT_TRUE(B.TableFreed());
    EXPECT_EQ(B.Record()->Table, B.TableAddress()) << "the record and the PCD keep the freed address";
    // One call frees the table; the record stays allocated, since its Closed flag is still read
    // afterwards.
    EXPECT_EQ(B.CallsTo("FreePool"), 1u);
    EXPECT_EQ(B.Faults(), 0u);
  }
}

// A CloseTable event whose close failed is notified again at the next
// ready-to-boot signal: the record, already closed, is not closed again.
TEST_P(KelS3SaveLib, ClosedRecordIsNotClosedAgainWhenItsEventStaysOpen) {
  S3Boot B(Factory());
  B.Load();
  // Ordinal 0 makes each CloseEvent call fail and not just one, so the event survives all three
  // signals.
  B.P.Failures().Fail("CloseEvent", 0, status::kInvalidParameter);
  for (int Signal = 0; Signal < 3; Signal++) B.P.SignalReadyToBoot();
  ASSERT_EQ(B.CloseEvents().size(), 1u);
  EXPECT_FALSE(B.CloseEvents()[0].Closed) << "the failed close leaves the event open";
  EXPECT_EQ(B.CallsTo("CloseEvent"), 3u) << "the notification ran at every signal";
  // The Closed flag in the record is what prevents a repeat. Without it the second signal would
  // validate and free a table that is already gone.
  EXPECT_EQ(B.Communications().size(), 1u);
  EXPECT_EQ(B.Receipts().size(), 1u);
  EXPECT_EQ(B.CallsTo("FreePool"), 1u);
  EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable, kCloseTable, kCloseTable}));
  EXPECT_EQ(B.Record()->Closed, 1);
  EXPECT_TRUE(B.TableFreed());
  EXPECT_EQ(B.Faults(), 0u);
}

// Breaks the table between the constructor and ready-to-boot.
enum class Break { Signature, Boundary, Both, TableSizeOutside, TableSizeHuge, BufferSizeOverflows };

// Must run after Load, since it needs a published table, and before the ready-to-boot signal that
// validates it.
void Apply(S3Boot &B, Break What) {
  if (What == Break::Signature || What == Break::Both) B.Table()[0] ^= 0xFF;
  if (What == Break::Boundary || What == Break::Both) B.Table()[0x4000] ^= 0xFF;
  // 0x4001 plus the 4 marker bytes is 0x4005, one more than the 0x4004 bytes of the buffer.
  if (What == Break::TableSizeOutside) B.Header()->TableSize = 0x4001;  // marker would run 1 byte past the buffer
  if (What == Break::TableSizeHuge) B.Header()->TableSize = 0x8000000000000000ull;
  if (What == Break::BufferSizeOverflows) {
    // Past the default size the marker is looked for inside the buffer the
    // size PCD asks for, which cannot be had now.
    B.Header()->TableSize = 0x8000;
    // Changed after the table was allocated, so the real buffer still has 0x4004 bytes. The size
    // wanted now would wrap when the 4 marker bytes are added, and a check that missed the wrap
    // could go on to read outside the buffer.
    B.P.GetPcds().Define(kTableSize, 0xFFFFFFFFFFFFFFFFull);
  }
}

// Each case is run twice, once with the stop answered to see what the library leaves behind, and
// once unanswered to see the boot end at the same code. With both marks broken the signature stop
// is expected, because the signature is checked first.
TEST_P(KelS3SaveLib, FailedValidationLeavesTheTableUntouchedAndUnclosed) {
  struct Case {
    Break What;
    uint32_t Stop;
    const char *Message;
  } Cases[] = {{Break::Signature, binding::kStopS3TableSignature, kSignatureFail},
               {Break::Boundary, binding::kStopS3TableBoundary, kBoundaryFail},
               {Break::Both, binding::kStopS3TableSignature, kSignatureFail},
               {Break::TableSizeOutside, binding::kStopS3TableBoundary, kBoundaryFail},
               {Break::TableSizeHuge, binding::kStopS3TableBoundary, kBoundaryFail},
               {Break::BufferSizeOverflows, binding::kStopS3TableBoundary, kBoundaryFail}};
  for (const Case &C : Cases) {
    {
      S3Boot B(Factory(), 1);
      B.Load();
      Apply(B, C.What);
      // Taken after the damage, so the comparison shows that the failed close wrote nothing, over
      // the table and the marker behind it.
      std::vector<uint8_t> Before(B.Table(), B.Table() + 0x4004);
      B.P.SignalReadyToBoot();
      EXPECT_EQ(B.Intercepted(), Stops{C.Stop}) << C.Message;
      EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable, C.Message}));
      EXPECT_EQ(std::vector<uint8_t>(B.Table(), B.Table() + 0x4004), Before) << "no end marker";
      EXPECT_TRUE(B.Communications().empty());
      EXPECT_FALSE(B.TableFreed());
      EXPECT_EQ(B.Record()->Closed, 0);
    }
    S3Boot Real(Factory(), 0);  // a real processor: the stop ends the boot
    Real.Load();
    Apply(Real, C.What);
    Real.P.SignalReadyToBoot();
    EXPECT_EQ(Real.P.HaltStopCode(), C.Stop) << C.Message;
    EXPECT_TRUE(Real.Communications().empty());
  }
}

// Where the environment that took a validation stop mends the table before
// the driver goes on, the check made again passes and the close goes on.
TEST_P(KelS3SaveLib, ACheckMadeAgainAfterATakenStopPassesOnAMendedTable) {
  for (Break What : {Break::Signature, Break::Boundary}) {
    S3Boot B(Factory(), 1);
    B.Load();
    const size_t Byte = What == Break::Signature ? 0 : 0x4000;
    B.Table()[Byte] ^= 0xFF;
    // Flipping the same bits a second time restores the byte. The callback runs while the stop is
    // being taken, so the table is whole again when control returns to the library. Byte is
    // captured by value, and B outlives the signal that uses it.
    B.P.GetMachine().Config().OnStopTaken = [&B, Byte](uint32_t) { B.Table()[Byte] ^= 0xFF; };
    B.P.SignalReadyToBoot();
    // The stop is recorded although the close then succeeds, so the check is seen to have failed
    // once and passed on the second try.
    EXPECT_EQ(B.Intercepted(), Stops{What == Break::Signature ? 0xA0706u : 0xA0711u});
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable})) << "no failure message";
    ASSERT_EQ(B.Receipts().size(), 1u);
    EXPECT_EQ(B.Record()->Closed, 1);
  }
}

TEST_P(KelS3SaveLib, BoundaryIsLookedForWhereTheHeaderSaysInsideTheBuffer) {
  struct Case {
    uint64_t Requested, TableSize;
  } Cases[] = {{0, 0x100}, {0, 0x4000}, {0x8000, 0x8000}, {0x10000, 0xC000}};
  for (const Case &C : Cases) {
    S3Boot B(Factory());
    B.P.GetPcds().Define(kTableSize, C.Requested);
    B.Load();
    // The constructor always writes 0x4000 here, so other sizes have to be set by hand together
    // with a marker at the matching offset. With 0xC000 in a 0x10004-byte buffer the marker lies
    // well inside.
    B.Header()->TableSize = C.TableSize;
    uint32_t Marker = binding::kS3TableBoundaryMarker;
    std::memcpy(B.Table() + C.TableSize, &Marker, 4);
    B.P.SignalReadyToBoot();
    ASSERT_EQ(B.Receipts().size(), 1u) << std::hex << C.TableSize;
    EXPECT_EQ(B.Receipts()[0].BoundaryMarker, binding::kS3TableBoundaryMarker);
    EXPECT_FALSE(B.P.Halted());
  }
}

TEST_P(KelS3SaveLib, EndMarkerMustFitBeforeTheBoundaryMarker) {
  struct Case {
    // The end marker takes 2 bytes and must end at or before 0x4000. 0x3FFE + 2 is 0x4000 and
    // fits; 0x3FFF + 2 would overwrite the first byte of the boundary marker. The largest value
    // would wrap to 1 when 2 is added, and has to be refused as well.
    uint64_t NextOffset;
    bool Closed;
  } Cases[] = {{0x31, true}, {0x3FFE, true}, {0x3FFF, false}, {0x4000, false}, {0xFFFFFFFFFFFFFFFFull, false}};
  for (const Case &C : Cases) {
    S3Boot B(Factory());
    B.Load();
    B.Header()->NextOffset = C.NextOffset;
    B.P.SignalReadyToBoot();
    EXPECT_EQ(B.Record()->Closed, C.Closed ? 1 : 0) << std::hex << C.NextOffset;
    EXPECT_EQ(B.Communications().size(), C.Closed ? 1u : 0u);
    if (C.Closed) {
      EXPECT_EQ(B.Receipts()[0].EndMarker, 0xFFFF);
      EXPECT_EQ(B.Receipts()[0].BoundaryMarker, binding::kS3TableBoundaryMarker);
      continue;
    }
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable, kNextOffsetFail}));
    EXPECT_FALSE(B.TableFreed());
    // The last two bytes before the boundary marker are still zero, so no part of an end marker
    // was written for a refused offset.
    EXPECT_EQ(B.U16At(0x3FFE), 0u);
    EXPECT_EQ(*reinterpret_cast<uint32_t *>(B.Table() + 0x4000), binding::kS3TableBoundaryMarker);
    // A bad NextOffset is reported by a message alone, unlike a bad signature or boundary, which
    // also stop.
    EXPECT_FALSE(B.P.Halted());
  }
}

TEST_P(KelS3SaveLib, CloseWithoutCommBufferOrSmmCommunicationKeepsTheTable) {
  {
    S3Boot B(Factory(), 1);
    B.P.GetPcds().CommBuffer = false;
    B.Load();
    B.P.SignalReadyToBoot();
    EXPECT_EQ(B.Intercepted(), Stops{binding::kStopS3NoCommBuffer});
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable}));
    // The end marker is written before the communication buffer is looked up, so a failure at this
    // point leaves the table changed although it is neither closed nor freed.
    EXPECT_EQ(B.U16At(0x30), 0xFFFF) << "end marker written";
    EXPECT_EQ(B.Header()->NextOffset, 0x30u);
    EXPECT_EQ(B.Record()->Closed, 0);
    EXPECT_FALSE(B.TableFreed());
    EXPECT_TRUE(B.Communications().empty());
  }
  {
    S3Boot B(Factory(), 1);
    B.P.GetSmmCommunication().Present = false;
    B.Load();
    B.P.SignalReadyToBoot();
    EXPECT_EQ(B.Intercepted(), Stops{binding::kStopS3NoSmmCommunication});
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000, kCloseTable, kNoSmm}));
    EXPECT_EQ(B.U16At(0x30), 0xFFFF);
    const auto *Message = Arena::At<uint8_t>(B.P.GetPcds().ProvidedCommBuffer());
    // The message is complete before the protocol is located. A failure there leaves it in the
    // buffer, unsent, with the record still open.
    EXPECT_EQ(std::vector<uint8_t>(Message, Message + 40), CloseMessage(B.Pcd(kRecordPtr))) << "message built";
    EXPECT_EQ(B.Record()->Closed, 0);
    EXPECT_FALSE(B.TableFreed());
  }
  for (bool NoBuffer : {true, false}) {
    // The same two conditions without an answer to the halt probe: the boot ends at the stop
    // instead of going on with an open table.
    S3Boot Real(Factory(), 0);
    if (NoBuffer) Real.P.GetPcds().CommBuffer = false;
    if (!NoBuffer) Real.P.GetSmmCommunication().Present = false;
    Real.Load();
    Real.P.SignalReadyToBoot();
    EXPECT_EQ(Real.P.HaltStopCode(), NoBuffer ? binding::kStopS3NoCommBuffer : binding::kStopS3NoSmmCommunication);
  }
}

TEST_P(KelS3SaveLib, ConstructorFailuresAndWhatSurvivesThem) {
  enum class Fault { MmcfgDisabled, RecordPool, LockEvent, CloseEventError, CloseEventWarning };
  struct Case {
    Fault What;
    uint32_t Stop;
    Texts Messages;
    // What is published after an answered stop. The record comes first, then the lock event, the
    // close event and the table, so an error at one step leaves the steps behind it undone: a
    // failed lock event leaves a record without a table and no events.
    bool Record, Table;
    size_t LockEvents, CloseEvents;
  } Cases[] = {
      {Fault::MmcfgDisabled, binding::kStopS3MmcfgDisabled, {kAllocation, kSize4000}, true, true, 1, 1},
      {Fault::RecordPool, binding::kStopS3PrivateDataAlloc, {kAllocation, kAllocateFail}, false, false, 0, 0},
      {Fault::LockEvent,
       binding::kStopS3LockEvent,
       {kAllocation, "KelS3SaveLib create BootScriptLock Event fail\n"},
       true,
       false,
       0,
       0},
      {Fault::CloseEventError,
       binding::kStopS3CloseEvent,
       {kAllocation, "KelS3SaveLib create CloseTable Event fail\n"},
       true,
       false,
       1,
       0},
      {Fault::CloseEventWarning, binding::kStopS3CloseEvent, {kAllocation, kSize4000}, true, true, 1, 0},
  };
  auto Arrange = [](S3Boot &B, Fault What) {
    if (What == Fault::MmcfgDisabled) B.P.GetMachine().Config().Msrs[0xC0010058u] = 0xE0000020ull;
    // The record is the library's first runtime data allocation.
    if (What == Fault::RecordPool) B.P.GetPool().FailAllocation(kRuntimeData, 1);
    if (What == Fault::LockEvent) B.P.Failures().Fail("CreateEvent", 1, status::kOutOfResources);
    if (What == Fault::CloseEventError) B.P.Failures().Fail("CreateEventEx", 1, status::kOutOfResources);
    // Status 1 has the top bit clear. It still triggers the stop, but after an answered stop the
    // constructor goes on and creates the table, whereas the error case prints its message and
    // ends there.
    if (What == Fault::CloseEventWarning) B.P.Failures().Fail("CreateEventEx", 1, 1 /* a warning */);
  };
  for (const Case &C : Cases) {
    {
      S3Boot B(Factory(), 1);
      Arrange(B, C.What);
      ASSERT_TRUE(B.Load().Returned);
      EXPECT_EQ(B.Intercepted(), Stops{C.Stop}) << std::hex << C.Stop;
      EXPECT_EQ(B.Messages(), C.Messages) << std::hex << C.Stop;
      EXPECT_EQ(B.Pcd(kRecordPtr) != 0, C.Record) << std::hex << C.Stop;
      EXPECT_EQ(B.TableAddress() != 0, C.Table) << std::hex << C.Stop;
      EXPECT_EQ(B.LockEvents().size(), C.LockEvents) << std::hex << C.Stop;
      EXPECT_EQ(B.CloseEvents().size(), C.CloseEvents) << std::hex << C.Stop;
      // Without a table both sides are 0, so this also covers a record whose table was never made.
      if (C.Record) EXPECT_EQ(B.Record()->Table, B.TableAddress());
      EXPECT_EQ(B.Faults(), 0u);
    }
    S3Boot Real(Factory(), 0);
    Arrange(Real, C.What);
    EXPECT_FALSE(Real.Load().Returned);
    EXPECT_EQ(Real.P.HaltStopCode(), C.Stop);
  }
}

TEST_P(KelS3SaveLib, NextImageCreatesTheRecordAfterItsAllocationFailed) {
  S3Boot B(Factory(), 1);
  // Fails the first runtime data allocation alone, so the second image's attempt succeeds.
  B.P.GetPool().FailAllocation(kRuntimeData, 1);
  B.Load();
  // Nothing was published, so the next image sees a boot without a record and takes the part of
  // the first one.
  EXPECT_EQ(B.Pcd(kRecordPtr), 0u);
  B.Load();
  EXPECT_EQ(B.Messages(), (Texts{kAllocation, kAllocateFail, kAllocation, kSize4000}));
  EXPECT_NE(B.Pcd(kRecordPtr), 0u);
  EXPECT_EQ(B.Record()->Table, B.TableAddress());
  B.P.SignalReadyToBoot();
  EXPECT_EQ(B.Communications().size(), 1u);
}

TEST_P(KelS3SaveLib, LockAfterAFailedCloseEventMarksThePublishedRecord) {
  S3Boot B(Factory(), 1);
  // The first CreateEventEx call is the library's close event. By then the lock event exists and
  // the record is published, and neither is taken back.
  B.P.Failures().Fail("CreateEventEx", 1, status::kOutOfResources);
  B.Load();
  ASSERT_EQ(B.LockEvents().size(), 1u);
  B.ReadyToLock();
  // The still registered lock notification writes to the record, so the record must stay allocated
  // after the constructor gave up.
  EXPECT_EQ(B.Record()->Locked, 1);
  EXPECT_TRUE(B.LockEvents()[0].Closed);
  EXPECT_EQ(B.Faults(), 0u);
}

TEST_P(KelS3SaveLib, FailedTableAllocationPublishesNothingAndALaterImageCreatesTheTable) {
  struct Case {
    uint64_t Requested;
    bool PoolFails;
    size_t Allocations;  // the record's, and the table's where one is tried
  } Cases[] = {
      {0, true, 2},                       // the pool has nothing left
      {0xFFFFFFFFFFFFFFFFull, false, 1},  // max + 4 would wrap round to 3: not even tried
      {0xFFFFFFFFFFFFFFFCull, false, 1},  // ... to 0
      {0xFFFFFFFFFFFFFFFBull, false, 2},  // does not wrap; no pool holds it
  };
  for (const Case &C : Cases) {
    S3Boot B(Factory());
    B.P.GetPcds().Define(kTableSize, C.Requested);
    // The second runtime data allocation is the table, the first being the record.
    if (C.PoolFails) B.P.GetPool().FailAllocation(kRuntimeData, 2);
    size_t Before = B.P.Log().Calls().size();
    B.Load();
    // The size is printed before the allocation is tried, so both texts appear even where the size
    // check prevents an attempt.
    EXPECT_EQ(B.Messages(), (Texts{kAllocation, SizeMessage(std::max<uint64_t>(C.Requested, 0x4000)),
                                   kTableAllocateFail}));
    EXPECT_EQ(B.TableAddress(), 0u) << std::hex << C.Requested;
    EXPECT_EQ(B.Record()->Table, 0u);
    // No block is large enough to be a table, so none was allocated and then forgotten.
    for (const sim::PoolBlock &Block : B.P.GetPool().Blocks()) EXPECT_LT(Block.Size, 0x4004u);
    EXPECT_EQ(B.CallsTo("AllocatePool", Before), C.Allocations);
    EXPECT_EQ(B.CloseEvents().size(), 1u) << "the events stay";
    if (C.PoolFails) {
      // Unlike a table address left by someone else, a record with no table address in the PCD is
      // completed by the next image, whose table the first image's close event then hands off.
      B.Load();  // the next image finds the record without a table and creates it
      EXPECT_NE(B.TableAddress(), 0u);
      EXPECT_EQ(B.Record()->Table, B.TableAddress());
      B.P.SignalReadyToBoot();
      EXPECT_EQ(B.Communications().size(), 1u);
      EXPECT_EQ(B.Receipts()[0].Table, B.TableAddress());
    } else {
      B.P.SignalReadyToBoot();
      // With no table in the record the close has nothing to validate, so it ends with a message
      // and without a stop.
      EXPECT_EQ(B.Messages().back(), kNoTable);
    }
    EXPECT_FALSE(B.P.Halted());
  }
}

TEST_P(KelS3SaveLib, DestructorClosesTheEventsWhenTheEntryFails) {
  struct Case {
    // The lock event is closed first and the close event second, so the ordinal selects which of
    // the two stops is expected.
    unsigned FailingClose;  // the n-th CloseEvent fails
    uint32_t Stop;
  } Cases[] = {{1, binding::kStopS3LockEventClose}, {2, binding::kStopS3CloseEventClose}};
  for (const Case &C : Cases) {
    {
      S3Boot B(Factory(), 1);
      // In the full driver the library's constructor makes the first CreateEventEx call and the
      // entry the second. Failing the second lets the constructor finish and the entry return an
      // error, which is what makes the destructor run.
      B.P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);  // the entry's ready-to-boot event
      B.P.Failures().Fail("CloseEvent", C.FailingClose, status::kInvalidParameter);
      sim::EntryResult Entry = B.Load(ImageKind::Driver);
      ASSERT_TRUE(Entry.Returned);
      // The caller gets the entry's own error; the failed close inside the destructor does not
      // replace it.
      EXPECT_EQ(Entry.Status, status::kOutOfResources);
      EXPECT_EQ(B.Intercepted(), Stops{C.Stop});
      EXPECT_EQ(B.CallsTo("CloseEvent"), 2u) << "both closes are tried";
    }
    S3Boot Real(Factory(), 0);
    Real.P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);
    Real.P.Failures().Fail("CloseEvent", C.FailingClose, status::kInvalidParameter);
    EXPECT_FALSE(Real.Load(ImageKind::Driver).Returned);
    EXPECT_EQ(Real.P.HaltStopCode(), C.Stop);
  }
}

TEST_P(KelS3SaveLib, DestructorDoesNotCloseALockEventItsNotificationClosed) {
  S3Boot B(Factory());
  // Installed before loading, so the lock notification runs and closes its event while the
  // constructor is still creating it.
  B.ReadyToLock();
  B.P.Failures().Fail("CreateEventEx", 2, status::kOutOfResources);
  sim::EntryResult Entry = B.Load(ImageKind::Driver);
  ASSERT_TRUE(Entry.Returned);
  EXPECT_EQ(Entry.Status, status::kOutOfResources);
  EXPECT_EQ(B.Record()->Locked, 1);
  // A third call would mean that the destructor closed the lock event by a handle that is no
  // longer valid.
  EXPECT_EQ(B.CallsTo("CloseEvent"), 2u) << "the notification's own close and the CloseTable event";
  EXPECT_TRUE(B.LockEvents()[0].Closed);
  EXPECT_TRUE(B.CloseEvents()[0].Closed);
  EXPECT_EQ(B.Faults(), 0u);
  EXPECT_FALSE(B.P.Halted());
}

DWDXE_ON_BOTH_ENGINES(KelS3SaveLib);

TEST(KelS3SavePlatform, UnknownPcdTokensAreFaultsOfTheCallerAndOtherMembersUnsupported) {
  S3Boot B(host::HostEngineFactory());
  // With the tokens gone a Get64 yields 0, so the library behaves as on a first boot with no size
  // requested, and each access is recorded as a fault.
  B.P.GetPcds().Remove(kTableSize);
  B.P.GetPcds().Remove(kRecordPtr);
  B.Load();
  EXPECT_EQ(B.Messages(), (Texts{kAllocation, kSize4000})) << "an unknown size reads as 0";
  std::vector<std::string> Faulted;
  for (const sim::Fault &F : B.P.Log().Faults()) Faulted.push_back(F.Service + " " + F.Message);
  // The order follows the constructor: the record address is read, then published, then the table
  // size is read.
  EXPECT_EQ(Faulted, (std::vector<std::string>{"PcdProtocol.Get64 unknown token 762", "PcdProtocol.Set64 unknown token 762",
                                               "PcdProtocol.Get64 unknown token 702"}));
  EXPECT_EQ(B.P.Log().CallsTo("Set64")[0].Result, status::kNotFound);
  EXPECT_NE(B.TableAddress(), 0u) << "the library does not look at the status of Set64";

  // The interface is fetched from the protocol database so the test can call its members directly,
  // as an image would.
  auto *Pcd = Arena::At<PCD_PROTOCOL>(B.P.GetProtocols().InstancesOf(binding::kPcdProtocolGuid).at(0).Interface);
  EXPECT_EQ(Pcd->Get32(kTableSize), 0u) << "a getter has no status to say it is not modelled";
  EXPECT_TRUE(B.P.Log().Calls().back().Unsupported);
  EXPECT_EQ(Pcd->Set32(kTableSize, 1), status::kUnsupported);
  EXPECT_TRUE(B.P.Log().Calls().back().Unsupported);
}

TEST(KelS3SavePlatform, SmmCommunicationRefusesMalformedMessages) {
  S3Boot B(host::HostEngineFactory());
  // No image is loaded here; publishing is enough to make the protocol interface callable.
  B.P.Publish();
  auto *Smm = Arena::At<EFI_SMM_COMMUNICATION_PROTOCOL>(B.P.GetSmmCommunication().Interface());
  // 64 bytes are reserved although no case passes a size above 40, so refused messages still lie
  // in valid memory.
  auto *Buffer = Arena::At<KelS3SaveSmmCommBuffer>(B.P.GetArena().CarvePlatform(64, 16));
  auto Fill = [&](const EFI_GUID &Guid, uint64_t Length, uint32_t Command) {
    std::memset(Buffer, 0, 64);
    Buffer->HeaderGuid = Guid;
    // Length counts the message alone, without the 24 bytes of GUID and length field in front of
    // it.
    Buffer->MessageLength = Length;
    Buffer->Message.Command = Command;
  };
  struct Case {
    const char *Name;
    EFI_GUID Guid;
    // Length is the message's own claim and Size what the caller passes. 24 + 17 is 41 and exceeds
    // 40, while 24 + 16 fits exactly; a Size of 20 does not even hold the header.
    uint64_t Length, Size;
    uint32_t Command;
    EFI_STATUS Status;
  } Cases[] = {
      {"size below the header", binding::kKelS3SaveSmmHandlerGuid, 16, 20, 1, status::kBadBufferSize},
      {"message beyond the size", binding::kKelS3SaveSmmHandlerGuid, 17, 40, 1, status::kBadBufferSize},
      {"no handler for the GUID", binding::kPcdProtocolGuid, 16, 40, 1, status::kNotFound},
      {"short S3 message", binding::kKelS3SaveSmmHandlerGuid, 8, 40, 1, status::kInvalidParameter},
      {"unknown command", binding::kKelS3SaveSmmHandlerGuid, 16, 40, 2, status::kUnsupported},
      {"close of a record that is no pool buffer", binding::kKelS3SaveSmmHandlerGuid, 16, 40, 1, status::kSuccess},
  };
  size_t Faults = 0;
  for (const Case &C : Cases) {
    Fill(C.Guid, C.Length, C.Command);
    // A fresh variable for each call, because Communicate takes the size by pointer.
    UINTN Size = C.Size;
    EXPECT_EQ(Smm->Communicate(Smm, Buffer, &Size), C.Status) << C.Name;
    // Each refusal must add exactly one fault and the accepted message none, so the running total
    // is compared after every call.
    Faults += C.Status != status::kSuccess;
    EXPECT_EQ(B.Faults(), Faults) << C.Name;
  }
  EXPECT_EQ(Smm->Communicate(Smm, nullptr, nullptr), status::kInvalidParameter);
  ASSERT_EQ(B.Receipts().size(), 2u);
  // Fill zeroed the buffer, so the close message names address 0 as its record. The message is
  // accepted, and the receipt notes that no live pool block stands there.
  EXPECT_FALSE(B.Receipts()[1].PrivateDataLive);
  EXPECT_EQ(B.Communications()[1].Bytes.size(), 40u);
}

}  // namespace
