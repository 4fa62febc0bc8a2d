// GCD I/O space: add, allocate, descriptors, alignment, owners, the map. The
// changes land in the highest 1 KiB of I/O space the map leaves NonExistent.
#include "GcdCases.h"
#include "Library/UefiBootServicesTableLib.h"
#include "binding/Status.h"

namespace probe {
namespace {

// Must stay a power of two: FindScratch uses it as an alignment mask.
constexpr UINT64 kScratchSize = 0x400;
UINT64 mBase = 0;
UINT64 mLimit = 0;
// A separate flag, because 0 is a possible scratch base in I/O space and cannot stand for "none".
bool mFound = false;

// Walks the whole map without stopping at a match, so the last fitting range wins and mLimit ends
// up as the end of the last descriptor. Both results are the highest ones because the map is in
// ascending order.
bool FindScratch() {
  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices() == NULL || DxeServices()->GetIoSpaceMap(&Count, &Map) != status::kSuccess) return false;
  for (UINTN I = 0; I < Count; I++) {
    const UINT64 End = Map[I].BaseAddress + Map[I].Length;
    mLimit = End;
    // Rounds the end down to 1 KiB: an end of 0xCF9 gives 0xC00, so the base would be 0x800 if the
    // range starts at or below that. Testing by addition below keeps Top - kScratchSize from
    // wrapping.
    const UINT64 Top = End & ~(kScratchSize - 1);
    if (Map[I].GcdIoType == EfiGcdIoTypeNonExistent && Top >= Map[I].BaseAddress + kScratchSize) {
      mBase = Top - kScratchSize;
      mFound = true;
    }
  }
  gBS->FreePool(Map);
  return mFound;
}

// A failed lookup yields the status text in place of a descriptor, so the fact still shows what
// happened.
Text Describe(UINT64 Address) {
  EFI_GCD_IO_SPACE_DESCRIPTOR D = {};
  const EFI_STATUS Status = DxeServices()->GetIoSpaceDescriptor(Address, &D);
  Text T;
  if (Status != status::kSuccess) return T.Status(Status);
  Relative(T, mBase, D.BaseAddress, D.Length).Add(" type=").Dec(D.GcdIoType);
  return T.Add(" owner=").Add(HandleClass(D.ImageHandle)).Add(" device=").Add(HandleClass(D.DeviceHandle));
}

EFI_STATUS Add(UINT32 Type, UINT64 Offset, UINT64 Length) {
  return DxeServices()->AddIoSpace(static_cast<EFI_GCD_IO_TYPE>(Type), mBase + Offset, Length);
}

// Base goes both ways: it carries the wanted address, or the limit of a max-address search, and
// receives the address granted. Align is a power-of-two exponent, so 4 means 16 bytes.
EFI_STATUS Allocate(EFI_GCD_ALLOCATE_TYPE How, UINT32 Type, UINTN Align, UINT64 Length, UINT64 *Base,
                    EFI_HANDLE Image = gImageHandle) {
  return DxeServices()->AllocateIoSpace(How, static_cast<EFI_GCD_IO_TYPE>(Type), Align, Length, Base, Image,
                                        ProbeDeviceHandle());
}

void ScratchCase() {
  // Has to run before the guarded cases, which do nothing until mFound is set.
  if (!FindScratch()) {
    Emit("gcd.io.scratch", "none");
    return;
  }
  Emit("gcd.io.scratch", "found");
  HexFact("platform.gcd.io.scratch_base", mBase);
  HexFact("platform.gcd.io.limit", mLimit);
}

void AddRules() {
  for (UINT32 Type = 0; Type <= 3; Type++) {
    // Type N goes to offset N * 0x40, so Reserved (1) lands at 0x40 and Io (2) at 0x80, where the
    // two descriptor facts look.
    Emit(Text().Add("gcd.io.add.type").Index(Type), Text().Status(Add(Type, Type * 0x40, 0x10)));
  }
  Fact("gcd.io.add.io.descriptor", Describe(mBase + 0x80));
  Fact("gcd.io.add.reserved.descriptor", Describe(mBase + 0x40));
  StatusFact("gcd.io.add.length0", Add(EfiGcdIoTypeIo, 0x100, 0));
  // Asks for 0x88 to 0x97, of which 0x88 to 0x8F belongs to the Io range added at 0x80.
  StatusFact("gcd.io.add.partly_taken", Add(EfiGcdIoTypeIo, 0x88, 0x10));
  // Starts on the last address of the map and runs one past it.
  StatusFact("gcd.io.add.past_map_end", DxeServices()->AddIoSpace(EfiGcdIoTypeIo, mLimit - 1, 2));
  StatusFact("gcd.io.add.unaligned", Add(EfiGcdIoTypeIo, 0x103, 0x5));
  Fact("gcd.io.add.unaligned.descriptor", Describe(mBase + 0x104));
  // Two touching ranges of the same type: a merged descriptor reads as length 0x20, separate ones
  // as 0x10.
  Add(EfiGcdIoTypeIo, 0x140, 0x10);
  Add(EfiGcdIoTypeIo, 0x150, 0x10);
  Fact("gcd.io.add.neighbours_equal", Describe(mBase + 0x140));
}

void Descriptors() {
  EFI_GCD_IO_SPACE_DESCRIPTOR D;
  StatusFact("gcd.io.descriptor.null", DxeServices()->GetIoSpaceDescriptor(mBase, NULL));
  StatusFact("gcd.io.descriptor.at_map_end", DxeServices()->GetIoSpaceDescriptor(mLimit, &D));
}

void AllocateRules() {
  Add(EfiGcdIoTypeIo, 0x200, 0x100);
  UINT64 Base = mBase + 0x200;
  // Takes 0x200 to 0x20F; the "taken" request below repeats the same range, so the order of the
  // two matters.
  StatusFact("gcd.io.allocate.address", Allocate(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base));
  Fact("gcd.io.allocate.address.descriptor", Describe(mBase + 0x200));
  Base = mBase + 0x200;
  StatusFact("gcd.io.allocate.taken", Allocate(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base));
  // The next four requests share this address and this variable. Their answers are independent
  // only as long as none of them is granted.
  Base = mBase + 0x220;
  StatusFact("gcd.io.allocate.other_type", Allocate(EfiGcdAllocateAddress, EfiGcdIoTypeReserved, 0, 0x10, &Base));
  StatusFact("gcd.io.allocate.type3", Allocate(EfiGcdAllocateAddress, 3, 0, 0x10, &Base));
  StatusFact("gcd.io.allocate.null_image", Allocate(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base, NULL));
  // Alignment 6 means 64 bytes, and 0x220 is 0x20 past a multiple of 64.
  StatusFact("gcd.io.allocate.misaligned_base", Allocate(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 6, 0x10, &Base));
  Base = mBase + 0x2F0;
  const EFI_STATUS TopDown = Allocate(EfiGcdAllocateMaxAddressSearchTopDown, EfiGcdIoTypeIo, 4, 0x10, &Base);
  Text Value;
  Value.Status(TopDown);
  // Base is an address found by the search only on success; on failure the fact holds the status
  // alone.
  if (TopDown == status::kSuccess) Relative(Value.Add(" "), mBase, Base, 0x10);
  Fact("gcd.io.allocate.max_top_down", Value);
}

void Map() {
  UINTN Count = 0;
  EFI_GCD_IO_SPACE_DESCRIPTOR *Map = NULL;
  StatusFact("gcd.io.map.null_count", DxeServices()->GetIoSpaceMap(NULL, &Map));
  StatusFact("gcd.io.map", DxeServices()->GetIoSpaceMap(&Count, &Map));
  // The Count test comes first, so an empty map answers "no" without reading Map[0].
  bool Contiguous = Count > 0 && Map[0].BaseAddress == 0;
  for (UINTN I = 1; I < Count; I++) Contiguous = Contiguous && Map[I].BaseAddress == Map[I - 1].BaseAddress + Map[I - 1].Length;
  YesNoFact("gcd.io.map.sorted_contiguous_from_zero", Contiguous);
  gBS->FreePool(Map);
}

void Guarded(void (*Case)()) {
  if (mFound) Case();
}

// "scratch" comes first because it sets mFound and mLimit. "map" needs no scratch range and is not
// guarded.
const ProbeCase kCases[] = {
    {"scratch", ScratchCase},
    {"add", [] { Guarded(AddRules); }},
    {"descriptors", [] { Guarded(Descriptors); }},
    {"allocate", [] { Guarded(AllocateRules); }},
    {"map", Map},
};

}  // namespace

PROBE_AREA(kGcdIoArea, "gcd.io", kCases);

}  // namespace probe
