// The heap buffer harvest on arbitrary HOB lists: the input's bytes are laid
// down as they stand between the platform's PHIT HOB and its end-of-list HOB,
// the driver's heap buffer list code (linked in, bound to a fresh simulated
// platform) harvests them, and the list it built is compared with the HOBs a
// reference walk written here finds: one node per active heap buffer, in HOB
// order, each in a pool block of exactly 32 + Size bytes of the pool type its
// lifetime asks for, holding the header and payload of its HOB; the lookup
// finds the first node of each handle and nothing for an absent one.
//
// Input: a 32-bit little-endian selector of the end the PHIT HOB records
// (EfiEndOfHobList), then the HOB bytes. Selector 0: the end-of-list HOB, as
// laid down; 0xFFFFFFFF: stale below the list (as OVMF leaves it); any other
// n: the byte n - 1 of the HOB bytes, or beyond them.
//
// The walk ends at the end-of-list HOB, at a HOB shorter than a HOB header,
// and at a HOB reaching past the recorded end where a whole end-of-list HOB
// (type 0xFFFF, length 8) stands there inside it; a recorded end where none
// stands is dropped once the walk reaches or passes it. The input is cut at the first HOB that would run past the
// input's end, so the end-of-list HOB follows the last HOB that fits.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "HeapBufferList.h"
#include "Library/HeapBufferListLib.h"
#include "Library/HobLib.h"
#include "hostlib/InProcessDriver.h"
#include "binding/Contract.h"
#include "binding/Guids.h"

namespace {

constexpr size_t kGenericHeader = 8;
constexpr size_t kGuidHobSize = 24;
constexpr size_t kSelectorSize = 4;
constexpr uint32_t kStaleBelow = 0xFFFFFFFFu;
constexpr uint64_t kOvmfStaleEnd = 0xBB976D0;  // OVMF's EfiEndOfHobList, below its list

struct Expected {
  size_t Offset;  // of the HOB in the input
  HeapBufferHeader Header;
};

[[noreturn]] void Fail(const char *What, unsigned long long A = 0, unsigned long long B = 0) {
  std::fprintf(stderr, "heap buffer list: %s (0x%llX, 0x%llX)\n", What, A, B);
  std::abort();
}

uint16_t Read16(const uint8_t *Bytes) {
  uint16_t Value;
  std::memcpy(&Value, Bytes, sizeof Value);
  return Value;
}

// The length of the input up to the first HOB that does not lie inside it.
size_t WalkableLength(const uint8_t *Data, size_t Size) {
  size_t At = 0;
  while (At < Size) {
    if (Size - At < kGenericHeader) return At;
    const uint16_t Type = Read16(Data + At), Length = Read16(Data + At + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < kGenericHeader) return Size;
    if (Length > Size - At) return At;
    At += Length;
  }
  return Size;
}

// Whether the walk goes on over the HOB at At given the recorded end (an
// offset into the HOB bytes, dropped once found stale).
bool WithinRecordedEnd(const uint8_t *Data, size_t At, uint16_t Length, std::optional<size_t> &End) {
  if (!End || (At < *End && Length <= *End - At)) return true;
  // A whole end-of-list HOB inside the HOB that reaches over the end: type 0xFFFF, length 8.
  if (At < *End && Length - (*End - At) >= kGenericHeader && Read16(Data + *End) == 0xFFFF &&
      Read16(Data + *End + 2) == kGenericHeader) {
    return false;
  }
  End.reset();
  return true;
}

// The heap buffers a walk of the list finds: GUID extension HOBs named
// gFirmwareHeapHobGuid whose header and announced payload lie inside the
// HOB, with the "HEAP" signature and Active 1.
std::vector<Expected> ReferenceHarvest(const uint8_t *Data, size_t Size, std::optional<size_t> End) {
  std::vector<Expected> Out;
  size_t At = 0;
  while (At < Size) {
    const uint16_t Type = Read16(Data + At), Length = Read16(Data + At + 2);
    if (Type == EFI_HOB_TYPE_END_OF_HOB_LIST || Length < kGenericHeader) break;
    if (!WithinRecordedEnd(Data, At, Length, End)) break;
    if (Type == EFI_HOB_TYPE_GUID_EXTENSION && Length >= kGuidHobSize &&
        std::memcmp(Data + At + 8, &binding::kFirmwareHeapHobGuid, sizeof(EFI_GUID)) == 0 &&
        Length >= binding::kHeapBufferHobPayloadOffset) {
      Expected E{At, {}};
      std::memcpy(&E.Header, Data + At + binding::kHeapBufferHobHeaderOffset, sizeof E.Header);
      if (E.Header.Size <= Length - binding::kHeapBufferHobPayloadOffset &&
          E.Header.Signature == binding::kHeapBufferSignature && E.Header.Active == binding::kHeapBufferActive) {
        Out.push_back(E);
      }
    }
    At += Length;
  }
  return Out;
}

// The list in ForwardLink order, each BackLink checked against the walk.
std::vector<HeapBufferNode *> Walk(LIST_ENTRY *Head, size_t Limit) {
  std::vector<HeapBufferNode *> Nodes;
  LIST_ENTRY *Previous = Head;
  for (LIST_ENTRY *Link = Head->ForwardLink; Link != Head; Link = Link->ForwardLink) {
    if (Link->BackLink != Previous) Fail("a BackLink does not mirror the walk", Nodes.size());
    if (Nodes.size() == Limit) Fail("the list holds more nodes than the HOB list has active heap buffers", Limit);
    Nodes.push_back(reinterpret_cast<HeapBufferNode *>(Link));
    Previous = Link;
  }
  if (Head->BackLink != Previous) Fail("the head's BackLink is not the last node");
  return Nodes;
}

void CheckNode(sim::Platform &P, const HeapBufferNode *Node, const Expected &E, const uint8_t *Data) {
  const uint64_t Address = sim::Arena::AddressOf(Node);
  const sim::PoolBlock *Block = P.GetPool().Find(Address);
  if (Block == nullptr || Block->Address != Address || Block->Freed) Fail("a node is not a live pool block", Address);
  if (Block->Size != sizeof(HeapBufferNode) + E.Header.Size) Fail("pool block size", Block->Size, E.Header.Size);
  const uint32_t Type =
      E.Header.Lifetime == binding::kHeapBufferLifetimeRuntime ? EfiRuntimeServicesData : EfiBootServicesData;
  if (Block->Type != Type) Fail("pool type for the lifetime", Block->Type, E.Header.Lifetime);
  if (std::memcmp(&Node->Header, &E.Header, sizeof E.Header) != 0) Fail("node header differs from its HOB", E.Offset);
  if (E.Header.Size != 0 && std::memcmp(binding::HeapBufferNodeData(Node),
                                        Data + E.Offset + binding::kHeapBufferHobPayloadOffset, E.Header.Size) != 0) {
    Fail("node payload differs from its HOB", E.Offset);
  }
}

void CheckLookup(const std::vector<HeapBufferNode *> &Nodes) {
  std::set<uint32_t> Seen;
  for (HeapBufferNode *Node : Nodes) {
    if (!Seen.insert(Node->Header.Handle).second) continue;  // the first of a handle wins
    HeapBufferRequest Request = {Node->Header.Handle, 0xFFFFFFFFu, nullptr};
    if (FindHeapBuffer(&Request) != binding::kHeapBufferFound || Request.Data != binding::HeapBufferNodeData(Node) ||
        Request.Size != Node->Header.Size) {
      Fail("lookup of a handle in the list", Node->Header.Handle);
    }
  }
  uint32_t Absent = 0;
  while (Seen.count(Absent) != 0) Absent++;
  HeapBufferRequest Request = {Absent, 0xFFFFFFFFu, reinterpret_cast<VOID *>(uintptr_t{1})};
  if (FindHeapBuffer(&Request) != binding::kHeapBufferNotFound || Request.Data != nullptr || Request.Size != 0) {
    Fail("lookup of an absent handle", Absent);
  }
}

// Writes the recorded end the selector asks for into the laid-down PHIT HOB;
// returns it as an offset into the HOB bytes where it is one.
std::optional<size_t> RecordEnd(sim::Platform &P, uint32_t Selector) {
  const uint64_t List = P.GetHobList().Address();
  const uint64_t Bytes = List + sizeof(EFI_HOB_HANDOFF_INFO_TABLE);
  auto *Recorded = sim::Arena::At<EFI_PHYSICAL_ADDRESS>(List + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList));
  if (Selector == 0) return *Recorded - Bytes;
  if (Selector == kStaleBelow) {
    *Recorded = kOvmfStaleEnd;
    return std::nullopt;
  }
  *Recorded = Bytes + Selector - 1;
  return Selector - 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Input, size_t InputSize) {
  uint32_t Selector = 0;
  std::memcpy(&Selector, Input, InputSize < kSelectorSize ? InputSize : kSelectorSize);
  const uint8_t *Data = Input + (InputSize < kSelectorSize ? InputSize : kSelectorSize);
  const size_t Size = InputSize - static_cast<size_t>(Data - Input);
  const size_t Length = WalkableLength(Data, Size);
  InProcessDriver D;
  sim::Platform &P = D.P;
  P.GetHobList().AddRaw(std::vector<uint8_t>(Data, Data + Length));
  P.Publish();
  const std::optional<size_t> End = RecordEnd(P, Selector);
  // HobLib keeps the list it found first: every platform lays its list at the same address.
  if (GetHobList() != sim::Arena::At<void>(P.GetHobList().Address())) Fail("HobLib holds another platform's list");

  InitHeapBufferList();

  if (mHeapBufferListHead != &mHeapBufferListProtocol.BufferList) Fail("the list head is not the driver's instance");
  const auto Instances = P.GetProtocols().InstancesOf(binding::kHeapBufferListProtocolGuid);
  if (Instances.size() != 1 || Instances[0].Interface != sim::Arena::AddressOf(&mHeapBufferListProtocol)) {
    Fail("the driver's instance is not installed once", Instances.size());
  }
  const std::vector<Expected> Want = ReferenceHarvest(Data, Length, End);
  const std::vector<HeapBufferNode *> Nodes = Walk(mHeapBufferListHead, Want.size());
  if (Nodes.size() != Want.size()) Fail("node count", Nodes.size(), Want.size());
  for (size_t I = 0; I < Nodes.size(); I++) CheckNode(P, Nodes[I], Want[I], Data);
  CheckLookup(Nodes);
  if (!P.Log().Faults().empty()) Fail("the platform recorded a fault", P.Log().Faults().size());
  if (P.Halted()) Fail("the machine stopped", *P.HaltStopCode());
  // The library's handle outlives this input's platform: forget it, as an
  // image that is unloaded would, so the next input installs on a new handle.
  UninstallHeapBufferList();
  return 0;
}
