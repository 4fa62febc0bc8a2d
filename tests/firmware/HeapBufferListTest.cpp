// The heap buffer list as other drivers see it: the instance the driver
// installs (or joins), the nodes hanging from it, the pool they came from and
// the lookup by handle over that list; the stops with the halt answered; HOB
// lists whose lengths cannot be trusted.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "HeapBufferList.h"
#include "Library/BaseLib.h"
#include "MmioWindowTable.h"
#include "Library/HeapBufferListLib.h"
#include "sim/Platform.h"
#include "DeviceWindowScenario.h"
#include "EngineParam.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using sim::Arena;
using sim::HeapBufferHob;

// Each scenario prepares a simulated platform (HOB list, an instance already installed, failures
// to inject), loads the driver with LoadImage and then inspects what it left behind. The order
// matters, because the entry harvests the HOBs while it loads and anything arranged later would
// not be seen. Results are read in three ways: the protocol instance is walked node by node, the
// library's own lookup is run over the same list through a shared global head pointer, and the
// call log and pool show what the driver itself asked for. Windows with different base addresses
// reveal which list the driver's own lookup searched.
const EFI_GUID kOtherGuid = {0x12345678, 0x9abc, 0xdef0, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr uint32_t kForeignSignature = 0x50414549;  // "IEAP"

// Count bytes of a pattern that differs with Seed.
std::vector<uint8_t> Pattern(size_t Count, uint8_t Seed) {
  std::vector<uint8_t> Out(Count);
  // The cast keeps the low 8 bits, so Pattern(3, 2) gives 2, 9, 16. As 7 is odd, no value repeats
  // within 256 bytes, and a copy shifted by some bytes does not compare equal.
  for (size_t I = 0; I < Count; I++) Out[I] = static_cast<uint8_t>(Seed + I * 7);
  return Out;
}

// A window source buffer whose record 0 describes window A.
std::vector<uint8_t> WindowABuffer(uint64_t Base, uint64_t Length) {
  dwtest::WindowSource Source;
  // Just record 0 is filled in; the others stay as WindowSource creates them.
  Source.Records[0] = {Base, Length};
  return dwtest::WindowSourceBytes(Source);
}

// The length is fixed at 1 MiB and only the base varies, so a test can tell by the base alone
// which buffer the driver found.
HeapBufferHob WindowSourceHob(uint64_t Base) {
  return {.Handle = binding::kWindowSourceHandle, .Payload = WindowABuffer(Base, 0x100000)};
}

// The base of the first window the driver reserved: what its own lookup of
// the window source buffer found.
uint64_t ReservedWindowA(sim::Platform &P) {
  // Args[1] is the base address, behind the memory type in Args[0]. Without any call the result is
  // 0, which matches none of the bases the tests use, so a missing reservation fails the
  // comparison instead of indexing an empty vector.
  auto Calls = P.Log().CallsTo("AddMemorySpace");
  return Calls.empty() ? 0 : Calls[0].Args[1];
}

// Gives null for no instance and also for two or more, so a non-null result proves that exactly
// one is installed.
HeapBufferListProtocol *Installed(sim::Platform &P) {
  auto Instances = P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid);
  return Instances.size() == 1 ? Arena::At<HeapBufferListProtocol>(Instances[0].Interface) : nullptr;
}

// The nodes in ForwardLink order; every BackLink must mirror the walk.
std::vector<HeapBufferNode *> Walk(LIST_ENTRY *Head) {
  std::vector<HeapBufferNode *> Nodes;
  LIST_ENTRY *Previous = Head;
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    EXPECT_EQ(Link->BackLink, Previous);
    // Ends the walk at the first broken back link, or once more than 256 nodes are collected, so
    // that a damaged or circular list fails the test instead of hanging it.
    if (Link->BackLink != Previous || Nodes.size() > 256) return Nodes;
    // The cast takes the address of the link as the address of the node, which holds only while
    // Link is the first member of HeapBufferNode.
    Nodes.push_back(reinterpret_cast<HeapBufferNode *>(Link));
    Previous = Link;
  }
  // The ring must close: the head's BackLink is the last node visited. For an empty list Previous
  // is still Head, so the head has to point to itself.
  EXPECT_EQ(Head->BackLink, Previous);
  return Nodes;
}

// The status of one lookup together with what the request held when the call returned, kept so
// that a miss can be checked for its outputs too.
struct Lookup {
  UINTN Status;
  UINT32 Size;
  VOID *Data;
};

// The lookup another driver carrying the library runs over the shared list.
Lookup Find(LIST_ENTRY *Head, UINT32 Handle) {
  // FindHeapBuffer is given just the request, so the list to search is handed over through this
  // global.
  mHeapBufferListHead = Head;
  // Size and Data start with values no lookup here would return. A miss that left them alone would
  // show 0xFFFFFFFF and address 1, which is how ExpectNotFound tells cleared outputs from
  // untouched ones.
  HeapBufferRequest Request = {Handle, 0xFFFFFFFFu, reinterpret_cast<VOID *>(uintptr_t{1})};
  UINTN Status = FindHeapBuffer(&Request);
  // Reset so that the global does not go on pointing into the arena of a platform that is
  // destroyed at the end of the test.
  mHeapBufferListHead = nullptr;
  return {Status, Request.Size, Request.Data};
}

// A miss is more than a status: the lookup must also have overwritten the seeded Size and Data
// with 0 and null.
void ExpectNotFound(LIST_ENTRY *Head, UINT32 Handle) {
  Lookup L = Find(Head, Handle);
  EXPECT_EQ(L.Status, binding::kHeapBufferNotFound) << std::hex << Handle;
  EXPECT_EQ(L.Size, 0u) << std::hex << Handle;
  EXPECT_EQ(L.Data, nullptr) << std::hex << Handle;
}

// Keeps list order and duplicates, so comparing the result with an expected vector checks order
// and count in one step.
std::vector<uint32_t> Handles(const std::vector<HeapBufferNode *> &Nodes) {
  std::vector<uint32_t> Out;
  for (const HeapBufferNode *Node : Nodes) Out.push_back(Node->Header.Handle);
  return Out;
}

// A node laid down by another driver in the arena.
HeapBufferNode *ForeignNode(sim::Platform &P, LIST_ENTRY *Head, uint32_t Handle, uint32_t Signature,
                            const std::vector<uint8_t> &Payload) {
  // Node and payload form one block, as with the driver's own copies: the payload starts right
  // behind the node structure, where HeapBufferNodeData looks for it.
  auto *Node = Arena::At<HeapBufferNode>(P.GetArena().CarvePlatform(sizeof(HeapBufferNode) + Payload.size(), 16));
  Node->Header = {Signature, Handle, static_cast<UINT32>(Payload.size()), 0, binding::kHeapBufferActive, {0, 0}};
  // An empty vector may have a null data pointer, which memcpy must not be given even for a length
  // of 0.
  if (!Payload.empty()) std::memcpy(binding::HeapBufferNodeData(Node), Payload.data(), Payload.size());
  // Appended at the tail, so the order of the ForeignNode calls is the order in which a lookup
  // meets the nodes.
  InsertTailList(Head, &Node->Link);
  return Node;
}

// With this configuration a fatal stop is recorded and returns to the driver. With the default
// configuration the same stop ends the boot, as AnUnansweredStopEndsTheBoot shows.
sim::PlatformConfig HaltAnswered() {
  sim::PlatformConfig Config;
  Config.Machine.HaltAnswer = 1;
  return Config;
}

// Each TEST_P below runs once per engine parameter, and Factory() supplies the engine for the
// current one. A platform built without it would not follow the parameter.
struct HeapBufferList : OnBothEngines {};

// The rows pin down the harvest rules: a heap buffer is copied if it has the right HOB name, the
// right signature and Active equal to 1. Lifetime selects the pool, and exactly 8 means runtime
// data; 0, 1, 9 and 0xFF all end in boot services data.
TEST_P(HeapBufferList, HarvestCopiesActiveHeapBuffersInHobOrderIntoTheirPools) {
  struct Row {
    const char *What;
    HeapBufferHob Hob;
    bool Copied;
    // Compared for copied rows alone; the 0 in the other rows is a filler.
    uint32_t PoolType;
  } Rows[] = {
      {"lifetime 8", {.Handle = 0x11, .Payload = Pattern(24, 1), .Lifetime = 8}, true, EfiRuntimeServicesData},
      {"lifetime 0", {.Handle = 0x12, .Payload = Pattern(3, 2), .Lifetime = 0}, true, EfiBootServicesData},
      {"active 0", {.Handle = 0x21, .Payload = Pattern(8, 3), .Active = 0}, false, 0},
      {"lifetime 1", {.Handle = 0x13, .Payload = Pattern(9, 4), .Lifetime = 1}, true, EfiBootServicesData},
      {"active 2", {.Handle = 0x22, .Payload = Pattern(8, 5), .Active = 2}, false, 0},
      {"lifetime 9", {.Handle = 0x14, .Payload = Pattern(40, 6), .Lifetime = 9}, true, EfiBootServicesData},
      {"foreign signature", {.Handle = 0x23, .Payload = Pattern(8, 7), .Signature = kForeignSignature}, false, 0},
      {"HEAP header under another name", {.Handle = 0x24, .Payload = Pattern(8, 8), .Name = kOtherGuid}, false, 0},
      {"size 0", {.Handle = 0x15, .Lifetime = 8}, true, EfiRuntimeServicesData},
      {"header bytes 14, 15 carried", {.Handle = 0x16, .Payload = Pattern(5, 9), .Lifetime = 0xFF,
                                       .Reserved = {0xAB, 0xCD}}, true, EfiBootServicesData},
      {"duplicate handle, first", {.Handle = 0x30, .Payload = Pattern(16, 10)}, true, EfiBootServicesData},
      {"duplicate handle, second", {.Handle = 0x30, .Payload = Pattern(12, 11), .Lifetime = 8}, true,
       EfiRuntimeServicesData},
  };
  sim::Platform P({}, Factory());
  sim::HobList &Hobs = P.GetHobList();
  Hobs.AddResourceDescriptor(0, 0x7, 0x100000, 0x10000000);
  Hobs.AddCpu(39, 16);
  // A GUID HOB with another name, like the resource and CPU HOBs before it, has to be stepped over
  // before the first heap buffer is reached.
  Hobs.AddGuidHob(kOtherGuid, Pattern(20, 12));
  std::vector<size_t> Offsets;
  for (const Row &R : Rows) {
    // The offset is relative to the start of the list; it becomes an address further down, once
    // the list has been placed in memory.
    Offsets.push_back(Hobs.AddHeapBuffer(R.Hob));
    // A HOB of another type follows each heap buffer, so the walk has to step correctly over both
    // kinds to reach the next row.
    Hobs.AddHob(EFI_HOB_TYPE_MEMORY_POOL, Pattern(8, 13));
  }
  sim::EntryResult Entry = P.LoadImage();
  ASSERT_TRUE(Entry.Returned);
  ASSERT_FALSE(P.Halted());

  HeapBufferListProtocol *List = Installed(P);
  ASSERT_NE(List, nullptr);
  EXPECT_EQ(List->Version, 1u);
  EXPECT_NE(P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid)[0].Handle, Entry.ImageHandle)
      << "the instance sits on a handle of its own";
  std::vector<HeapBufferNode *> Nodes = Walk(&List->BufferList);

  size_t Next = 0;
  std::map<uint32_t, HeapBufferNode *> FirstOfHandle;
  for (size_t I = 0; I < std::size(Rows); I++) {
    const Row &R = Rows[I];
    if (!R.Copied) continue;
    ASSERT_LT(Next, Nodes.size()) << R.What;
    HeapBufferNode *Node = Nodes[Next++];
    // emplace keeps an entry that is already there, so for the duplicate handle 0x30 the map still
    // names the first node after the second one is seen.
    FirstOfHandle.emplace(R.Hob.Handle, Node);
    const uint8_t *Hob = Arena::At<uint8_t>(Hobs.Address() + Offsets[I]);
    // The whole 16-byte header is compared, so the lifetime and the two reserved bytes must arrive
    // as they stood in the HOB.
    EXPECT_EQ(std::memcmp(&Node->Header, Hob + binding::kHeapBufferHobHeaderOffset, sizeof(HeapBufferHeader)), 0)
        << R.What;
    EXPECT_EQ(std::vector<uint8_t>(binding::HeapBufferNodeData(Node),
                                   binding::HeapBufferNodeData(Node) + R.Hob.Payload.size()),
              R.Hob.Payload)
        << R.What;
    // Finding a block at the node's own address shows that the node was allocated by itself and
    // does not lie inside a larger block.
    const sim::PoolBlock *Block = P.GetPool().Find(Arena::AddressOf(Node));
    ASSERT_NE(Block, nullptr) << R.What;
    EXPECT_EQ(Block->Type, R.PoolType) << R.What;
    // The size is exact, without rounding: the 3-byte payload gives sizeof(HeapBufferNode) + 3,
    // and the size-0 row gives the bare node.
    EXPECT_EQ(Block->Size, sizeof(HeapBufferNode) + R.Hob.Payload.size()) << R.What;
  }
  EXPECT_EQ(Next, Nodes.size()) << "nothing but the copied rows is in the list";

  // Every lookup finds the first copy of its handle, a size-0 buffer included;
  // the buffers passed over are not found.
  for (const Row &R : Rows) {
    if (!R.Copied) {
      ExpectNotFound(&List->BufferList, R.Hob.Handle);
      continue;
    }
    Lookup L = Find(&List->BufferList, R.Hob.Handle);
    HeapBufferNode *First = FirstOfHandle.at(R.Hob.Handle);
    EXPECT_EQ(L.Status, binding::kHeapBufferFound) << R.What;
    EXPECT_EQ(L.Data, binding::HeapBufferNodeData(First)) << R.What;
    EXPECT_EQ(L.Size, First->Header.Size) << R.What;
  }
  EXPECT_EQ(Find(&List->BufferList, 0x30).Size, 16u) << "the first of the two 0x30 buffers";
  EXPECT_TRUE(P.Log().Faults().empty());
}

TEST_P(HeapBufferList, WithoutHeapBuffersTheInstalledListIsEmpty) {
  for (bool HobListPresent : {true, false}) {
    SCOPED_TRACE(HobListPresent ? "no heap HOB" : "no HOB list");
    sim::Platform P({}, Factory());
    // Without a HOB list the HOBs added below are not published, so the driver finds no list in
    // the configuration tables and still has to install an instance.
    P.GetHobList().SetPresent(HobListPresent);
    P.GetHobList().AddResourceDescriptor(0, 0x7, 0x100000, 0x1000000);
    P.GetHobList().AddGuidHob(kOtherGuid, Pattern(16, 1));
    ASSERT_TRUE(P.LoadImage().Returned);
    EXPECT_EQ(P.GetConfigurationTables().Find(binding::kHobListGuid) != 0, HobListPresent);
    HeapBufferListProtocol *List = Installed(P);
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(List->Version, 1u);
    // An empty list is a head linked to itself in both directions; null links would make any walk
    // over it crash.
    EXPECT_EQ(List->BufferList.ForwardLink, &List->BufferList);
    EXPECT_EQ(List->BufferList.BackLink, &List->BufferList);
    for (UINT32 Handle : {0u, 0x16u, binding::kWindowSourceHandle, 0xFFFFFFFFu})
      ExpectNotFound(&List->BufferList, Handle);
    EXPECT_TRUE(P.Log().Faults().empty());
  }
}

TEST_P(HeapBufferList, AnInstanceOfAnotherImageIsJoinedAndSearched) {
  sim::Platform P({}, Factory());
  // Two bases, one per source: 0xD0000000 can come from the HOB list alone and 0xE0000000 from the
  // joined list alone, so the reserved window shows which one was searched.
  constexpr uint64_t kJoinedWindow = 0xE0000000, kHobWindow = 0xD0000000;
  P.GetHobList().AddHeapBuffer(WindowSourceHob(kHobWindow));
  // The payload size 0x77 serves as a mark: the pool scan below recognises a harvested copy by its
  // block size.
  P.GetHobList().AddHeapBuffer({.Handle = 0x77, .Payload = Pattern(0x77, 1)});

  auto *Other = Arena::At<HeapBufferListProtocol>(P.GetArena().CarvePlatform(sizeof(HeapBufferListProtocol), 8));
  Other->Version = 0x5A5A;  // never read
  InitializeListHead(&Other->BufferList);
  // The foreign node with handle 0x20 stands in front of the genuine one, so a lookup that
  // compared the handle alone would return the wrong data.
  ForeignNode(P, &Other->BufferList, 0x20, kForeignSignature, Pattern(4, 2));
  HeapBufferNode *Heap20 = ForeignNode(P, &Other->BufferList, 0x20, binding::kHeapBufferSignature, Pattern(4, 3));
  // Handle 0x40 exists under a foreign signature only, so looking it up must miss although the
  // handle is in the list.
  ForeignNode(P, &Other->BufferList, 0x40, kForeignSignature, Pattern(4, 4));
  ForeignNode(P, &Other->BufferList, binding::kWindowSourceHandle, binding::kHeapBufferSignature,
              WindowABuffer(kJoinedWindow, 0x100000));
  // Has to happen before LoadImage, since the driver decides between joining and installing while
  // its entry runs.
  P.InstallProtocol(binding::kHeapBufferListProtocolGuid, Arena::AddressOf(Other));

  ASSERT_TRUE(P.LoadImage().Returned);
  EXPECT_EQ(Installed(P), Other) << "no second instance";
  // Counts what the driver called; the test's own installation above does not appear under this
  // name.
  EXPECT_EQ(P.Log().CountOf("InstallProtocolInterface"), 0u);
  EXPECT_EQ(Handles(Walk(&Other->BufferList)), (std::vector<uint32_t>{0x20, 0x20, 0x40, binding::kWindowSourceHandle}))
      << "nothing harvested into the joined list";
  for (const sim::PoolBlock &Block : P.GetPool().Blocks()) {
    EXPECT_NE(Block.Size, sizeof(HeapBufferNode) + 0x77) << "a heap HOB was copied";
  }
  EXPECT_EQ(ReservedWindowA(P), kJoinedWindow) << "the driver's own lookup searches the joined list";

  Lookup Found = Find(&Other->BufferList, 0x20);
  EXPECT_EQ(Found.Status, binding::kHeapBufferFound);
  EXPECT_EQ(Found.Data, binding::HeapBufferNodeData(Heap20)) << "the node with another signature is passed over";
  ExpectNotFound(&Other->BufferList, 0x40);
}

TEST_P(HeapBufferList, StopsWithTheHaltAnsweredAndWhatFollows) {
  constexpr uint64_t kHobWindow = 0xD0000000;
  enum Failure { RuntimePool, BootPool, InstallError, InstallWarning };
  struct Case {
    const char *What;
    Failure Fail;
    uint32_t StopCode;
    std::vector<uint32_t> Left;  // handles in the list afterwards
    // Whether an instance can be found afterwards. A failed pool allocation costs one node and the
    // installation still happens, while a failed installation leaves the list private to the
    // driver.
    bool Installed;
  } Cases[] = {
      {"runtime pool", RuntimePool, binding::kStopHeapRuntimePool, {0x12, binding::kWindowSourceHandle}, true},
      {"boot pool", BootPool, binding::kStopHeapBootPool, {0x11, binding::kWindowSourceHandle}, true},
      {"install error",
       InstallError,
       binding::kStopHeapProtocolInstall,
       {0x11, 0x12, binding::kWindowSourceHandle},
       false},
      {"install warning",
       InstallWarning,
       binding::kStopHeapProtocolInstall,
       {0x11, 0x12, binding::kWindowSourceHandle},
       false},
  };
  // Shared by the calibration run and the real run, so both make the same allocations in the same
  // order. The payload sizes 0x31 and 0x32 differ so that each node can be recognised by its block
  // size.
  auto Scenario = [&](sim::Platform &P) {
    P.GetHobList().AddHeapBuffer({.Handle = 0x11, .Payload = Pattern(0x31, 1), .Lifetime = 8});
    P.GetHobList().AddHeapBuffer({.Handle = 0x12, .Payload = Pattern(0x32, 2), .Lifetime = 0});
    P.GetHobList().AddHeapBuffer(WindowSourceHob(kHobWindow));
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    // FailNth becomes the ordinal of the allocation to fail, counted within its pool type.
    // FailType 0 means that no allocation is to fail.
    unsigned FailNth = 0;
    uint32_t FailType = 0;
    if (C.Fail == RuntimePool || C.Fail == BootPool) {
      uint64_t NodeSize = sizeof(HeapBufferNode) + (C.Fail == RuntimePool ? 0x31 : 0x32);
      // The ordinal is measured and not written down, because the driver makes other allocations
      // as well. A run without failures is searched for the node's size while blocks of the same
      // type are counted: if the node is the third runtime block, the real run fails runtime
      // allocation 3. This relies on Blocks() listing blocks in allocation order.
      sim::Platform Calibration({}, Factory());
      Scenario(Calibration);
      Calibration.LoadImage();
      std::vector<sim::PoolBlock> Blocks = Calibration.GetPool().Blocks();
      for (const sim::PoolBlock &Block : Blocks) {
        if (Block.Type == (C.Fail == RuntimePool ? EfiRuntimeServicesData : EfiBootServicesData)) FailNth++;
        if (Block.Size == NodeSize) {
          FailType = Block.Type;
          break;
        }
      }
      // Catches a calibration run that never produced the node, in which case the real run would
      // inject nothing.
      ASSERT_NE(FailType, 0u);
    }
    sim::Platform P(HaltAnswered(), Factory());
    Scenario(P);
    if (FailType != 0) P.GetPool().FailAllocation(FailType, FailNth);
    if (C.Fail == InstallError) P.Failures().Fail("InstallProtocolInterface", 1, status::kOutOfResources);
    // An EFI warning has the top bit clear, so a plain error test would let it through. The
    // expected stop is the same as for an error, so the driver must accept nothing but success.
    if (C.Fail == InstallWarning) P.Failures().Fail("InstallProtocolInterface", 1, status::kWarnUnknownGlyph);

    sim::EntryResult Entry = P.LoadImage();
    ASSERT_TRUE(Entry.Returned) << "the answered stop returns and start-up goes on";
    EXPECT_EQ(Entry.Status, status::kSuccess);
    EXPECT_EQ(P.GetMachine().InterceptedStops(), std::vector<uint32_t>{C.StopCode});
    // Holds even where the installation failed: the harvested nodes are still reachable for the
    // driver's own lookup, though no other image can find the list.
    EXPECT_EQ(ReservedWindowA(P), kHobWindow) << "the driver goes on with its own list";
    HeapBufferListProtocol *List = Installed(P);
    EXPECT_EQ(List != nullptr, C.Installed);
    if (List != nullptr) EXPECT_EQ(Handles(Walk(&List->BufferList)), C.Left);
    EXPECT_EQ(P.Log().CountOf("InstallProtocolInterface"), 1u) << "installed at most once";
  }
}

TEST_P(HeapBufferList, AnUnansweredStopEndsTheBoot) {
  sim::Platform P({}, Factory());
  P.GetHobList().AddHeapBuffer({.Handle = 0x11, .Payload = Pattern(8, 1)});
  P.Failures().Fail("InstallProtocolInterface", 1, status::kOutOfResources);
  sim::EntryResult Entry = P.LoadImage();
  EXPECT_FALSE(Entry.Returned);
  EXPECT_EQ(P.HaltStopCode(), binding::kStopHeapProtocolInstall);
  // Args[1] is the notify level. CreateEventEx calls at other levels are allowed, since the S3
  // library in the same image creates its close event at TPL_CALLBACK.
  for (const sim::CallRecord &Call : P.Log().CallsTo("CreateEventEx")) {
    EXPECT_NE(Call.Args[1], TPL_NOTIFY) << "the entry got to its ready-to-boot event";
  }
}

// Lengths that cannot be trusted: the walk ends at a HOB shorter than a HOB
// header or reaching past the end-of-list HOB the hand-off HOB records; a
// heap HOB whose header or payload runs past its own end is passed over. The HOB list is followed by guard bytes that no reader may touch.
TEST_P(HeapBufferList, UntrustworthyHobLengths) {
  // Length goes into the header while Bytes is the room really laid down, so the two can disagree
  // and the header can lie.
  auto RawHob = [](uint16_t Type, uint16_t Length, const EFI_GUID *Name, size_t Bytes) {
    std::vector<uint8_t> Out(Bytes, 0);
    EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
    std::memcpy(Out.data(), &Header, sizeof Header);
    // The name needs 24 bytes in total, 8 of header and 16 of GUID. The 0x10-byte row is too short
    // for it and keeps zeros there.
    if (Name != nullptr && Bytes >= sizeof(EFI_HOB_GUID_TYPE)) std::memcpy(Out.data() + 8, Name, sizeof(EFI_GUID));
    return Out;
  };
  const EFI_GUID *Heap = &binding::kFirmwareHeapHobGuid;
  // Signature and handle inside the HOB; Size, Lifetime and Active would be
  // read from the HOB that follows.
  auto PartialHeader = [&] {
    // 0x20 bytes are 24 for the GUID HOB header and 8 more, just enough for the signature and the
    // handle of the 16-byte heap header.
    std::vector<uint8_t> Out = RawHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x20, Heap, 0x20);
    const uint32_t Fields[2] = {binding::kHeapBufferSignature, 0x44};
    std::memcpy(Out.data() + binding::kHeapBufferHobHeaderOffset, Fields, sizeof Fields);
    return Out;
  };
  struct Case {
    const char *What;
    std::vector<uint8_t> Raw;                 // laid down between two good heap HOBs
    std::optional<HeapBufferHob> Built;       // or a built heap HOB in its place
    // The middle HOB decides the result: {0x01} means the walk ended there, {0x01, 0x02} that it
    // was stepped over, and {0x01, 0x33, 0x02} that it was copied. In that last row a 5-byte
    // payload is padded to 8, so a size of 8 still ends inside the HOB, while a size of 9 over 8
    // bytes does not.
    std::vector<uint32_t> Left;
  } Cases[] = {
      {"length 0", RawHob(EFI_HOB_TYPE_GUID_EXTENSION, 0, Heap, 0x30), {}, {0x01}},
      {"length 0 of another type", RawHob(EFI_HOB_TYPE_CPU, 0, nullptr, 16), {}, {0x01}},
      {"length 4", RawHob(EFI_HOB_TYPE_GUID_EXTENSION, 4, Heap, 0x28), {}, {0x01}},
      {"length 7", RawHob(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, 7, nullptr, 8), {}, {0x01}},
      {"length 8 steps on", RawHob(EFI_HOB_TYPE_UNUSED, 8, nullptr, 8), {}, {0x01, 0x02}},
      {"length reaching past the end-of-list HOB", RawHob(EFI_HOB_TYPE_UNUSED, 0x1000, nullptr, 8), {}, {0x01}},
      {"length 9 puts the HOBs behind it off alignment", RawHob(EFI_HOB_TYPE_UNUSED, 9, nullptr, 9), {}, {0x01, 0x02}},
      {"heap HOB holding only its name", RawHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x18, Heap, 0x18), {}, {0x01, 0x02}},
      {"GUID HOB shorter than a GUID HOB's header",
       RawHob(EFI_HOB_TYPE_GUID_EXTENSION, 0x10, Heap, 0x10),
       {},
       {0x01, 0x02}},
      {"heap HOB ending inside its header", PartialHeader(), {}, {0x01, 0x02}},
      {"size one past the HOB", {}, HeapBufferHob{.Handle = 0x33, .Payload = Pattern(8, 3), .Size = 9}, {0x01, 0x02}},
      {"size far past the list",
       {},
       HeapBufferHob{.Handle = 0x33, .Payload = Pattern(8, 3), .Size = 0x4000},
       {0x01, 0x02}},
      {"size 0xFFFFFFFF", {}, HeapBufferHob{.Handle = 0x33, .Payload = Pattern(8, 3), .Size = 0xFFFFFFFFu}, {0x01, 0x02}},
      {"size filling the padding",
       {},
       HeapBufferHob{.Handle = 0x33, .Payload = Pattern(5, 3), .Size = 8},
       {0x01, 0x33, 0x02}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Platform P({}, Factory());
    P.GetHobList().AddHeapBuffer({.Handle = 0x01, .Payload = Pattern(8, 1)});
    if (C.Built) {
      P.GetHobList().AddHeapBuffer(*C.Built);
    } else {
      P.GetHobList().AddRaw(C.Raw);
    }
    P.GetHobList().AddHeapBuffer({.Handle = 0x02, .Payload = Pattern(8, 2)});
    ASSERT_TRUE(P.LoadImage().Returned);
    HeapBufferListProtocol *List = Installed(P);
    ASSERT_NE(List, nullptr);
    EXPECT_EQ(Handles(Walk(&List->BufferList)), C.Left);
    // A read of the guard bytes behind the list would be recorded as a fault, so this also proves
    // that the bad length was not followed.
    EXPECT_TRUE(P.Log().Faults().empty());
  }
}

// The end of the list the hand-off HOB records (EfiEndOfHobList) bounds the
// walk only where a whole end-of-list HOB (type 0xFFFF, length 8) stands.
// Firmware that moves the list can leave the field stale: below the list (as
// OVMF does), inside it, or beyond; inside a HOB whose data reads FF FF there
// it is still stale.
TEST_P(HeapBufferList, RecordedEndOfTheListCountsOnlyWhereTheEndOfListHobStands) {
  // 8 bytes of HOB header, 4 of version, 4 of boot mode and four 8-byte addresses come before the
  // field.
  constexpr uint64_t kPhitEnd = 48;  // EfiEndOfHobList in the hand-off HOB
  // 24 bytes of GUID HOB header and 16 of heap buffer header come before the data.
  constexpr uint64_t kPayload = 0x28;
  struct Hobs {
    uint64_t Base, Window, Ones, EndHob;  // Ones: the HOB whose 32 bytes of data read 0xFF
  };
  // ... but for a whole end-of-list HOB at data + 16.
  std::vector<uint8_t> OnesData(32, 0xFF);
  // Type 0xFFFF and length 8 in little-endian order, then four reserved bytes.
  const uint8_t EndOfList[8] = {0xFF, 0xFF, 0x08, 0, 0, 0, 0, 0};
  std::memcpy(OnesData.data() + 16, EndOfList, sizeof EndOfList);
  const std::vector<uint32_t> All = {0x01, 0xA029, 0x03, 0x02};
  struct Case {
    const char *What;
    // A function, because the addresses are known only after the list is published. At data + 8
    // the type reads 0xFFFF but so does the length, so it is no end HOB; at data + 26 just 6 bytes
    // of the HOB are left, too few for a whole one.
    std::function<uint64_t(const Hobs &)> RecordedEnd;
    // For the planted end HOB the bound falls inside the HOB with handle 0x03, which then reaches
    // past it. That HOB and the one behind it are dropped, leaving 0x01 and 0xA029.
    std::vector<uint32_t> Left;
  } Cases[] = {
      {"the end-of-list HOB", [](const Hobs &H) { return H.EndHob; }, All},
      {"stale below the list", [](const Hobs &) { return 0xBB976D0ull; }, All},
      {"stale at a HOB inside the list", [](const Hobs &H) { return H.Window; }, All},
      {"stale inside a HOB", [](const Hobs &H) { return H.Window + 0x40; }, All},
      {"stale in data reading FF FF", [](const Hobs &H) { return H.Ones + kPayload + 8; }, All},
      {"a whole end-of-list HOB in a HOB's data", [](const Hobs &H) { return H.Ones + kPayload + 16; }, {0x01, 0xA029}},
      {"stale in FF FF data 6 bytes before the HOB's end", [](const Hobs &H) { return H.Ones + kPayload + 26; }, All},
      {"stale on a HOB's last byte", [](const Hobs &H) { return H.Ones + kPayload + 31; }, All},
      {"stale in the guard behind the list", [](const Hobs &H) { return H.EndHob + 0x10; }, All},
      {"stale far beyond", [](const Hobs &) { return 0xFFFFFFFFFFFFFFF0ull; }, All},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Platform P({}, Factory());
    sim::HobList &List = P.GetHobList();
    List.AddHeapBuffer({.Handle = 0x01, .Payload = Pattern(8, 1)});
    const size_t Window = List.AddHeapBuffer(WindowSourceHob(0xC0000000));
    const size_t Ones = List.AddHeapBuffer({.Handle = 0x03, .Payload = OnesData});
    List.AddHeapBuffer({.Handle = 0x02, .Payload = Pattern(8, 2)});
    // Publishing first fixes the address of the list and writes the hand-off HOB, whose recorded
    // end is then overwritten before the driver reads it.
    P.Publish();
    const uint64_t Base = List.Address();
    // The end-of-list HOB is the last 8 bytes of the list.
    const Hobs H = {Base, Base + Window, Base + Ones, Base + List.Size() - 8};
    *Arena::At<EFI_PHYSICAL_ADDRESS>(Base + kPhitEnd) = C.RecordedEnd(H);
    ASSERT_TRUE(P.LoadImage().Returned);
    HeapBufferListProtocol *Installed_ = Installed(P);
    ASSERT_NE(Installed_, nullptr);
    EXPECT_EQ(Handles(Walk(&Installed_->BufferList)), C.Left);
    EXPECT_EQ(ReservedWindowA(P), 0xC0000000u) << "the window source buffer was found";
    EXPECT_TRUE(P.Log().Faults().empty());
  }
}

// Only a whole hand-off HOB opening the list records an end: a list that
// opens with another HOB, or with a hand-off HOB cut before its
// EfiEndOfHobList, is walked to its end-of-list HOB alone.
TEST_P(HeapBufferList, AListWithoutAWholeHandOffHobIsWalkedToItsEndOfListHob) {
  struct Case {
    const char *What;
    // A whole hand-off HOB has 56 bytes, 48 before the recorded end and 8 for it. The first case
    // keeps that length, so the walk lands on the next HOB; the second ends exactly where the
    // field would begin.
    uint16_t Type, Length;  // of the HOB that opens the list
  } Cases[] = {
      {"the list opens with an unused HOB", 0xFFFE, 56},
      {"the hand-off HOB is cut before EfiEndOfHobList", 0x0001, 48},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.What);
    sim::Platform P({}, Factory());
    sim::HobList &List = P.GetHobList();
    List.AddHeapBuffer({.Handle = 0x01, .Payload = Pattern(8, 1)});
    List.AddHeapBuffer(WindowSourceHob(0xC0000000));
    P.Publish();
    uint8_t *Phit = Arena::At<uint8_t>(List.Address());
    // Type and length alone are replaced; the recorded end stays in memory, and the driver must
    // not use it.
    std::memcpy(Phit, &C.Type, 2);
    std::memcpy(Phit + 2, &C.Length, 2);
    // Where the cut hand-off HOB ends an unused 8-byte HOB stands, over the
    // recorded end, so the walk steps on to the heap buffers.
    const uint16_t Unused[4] = {0xFFFE, 8, 0, 0};
    // Bytes 48 to 55 are overwritten, so the walk goes from 48 to 56, where the first heap buffer
    // starts.
    if (C.Length == 48) std::memcpy(Phit + 48, Unused, sizeof Unused);
    ASSERT_TRUE(P.LoadImage().Returned);
    HeapBufferListProtocol *Installed_ = Installed(P);
    ASSERT_NE(Installed_, nullptr);
    EXPECT_EQ(Handles(Walk(&Installed_->BufferList)), (std::vector<uint32_t>{0x01, 0xA029}));
    EXPECT_EQ(ReservedWindowA(P), 0xC0000000u);
    EXPECT_TRUE(P.Log().Faults().empty());
  }
}

DWDXE_ON_BOTH_ENGINES(HeapBufferList);

}  // namespace
