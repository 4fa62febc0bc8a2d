// GCD memory space: add, allocate, descriptors, capabilities, attributes,
// alignment, spans and owners. Every change lands in scratch space the map
// leaves NonExistent above 4 GiB, cut into 2 MiB slices, one per purpose.
#include "GcdCases.h"
#include "Library/UefiBootServicesTableLib.h"
#include "binding/Status.h"

namespace probe {
namespace {

constexpr UINT64 kSlice = 0x200000;
// 32 slices of 2 MiB make 64 MiB. The product must stay a power of two for the rounding in
// FindScratch, and the count must exceed the highest slice number used below, 22.
constexpr UINT64 kSlices = 32;
constexpr UINT64 kPage = 0x1000;
// Every capability a cache or access request below may ask for (not UCE).
constexpr UINT64 kCaps = EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB | EFI_MEMORY_WP |
                         EFI_MEMORY_RP | EFI_MEMORY_XP | EFI_MEMORY_RO;

// Base stays 0 until a range is found, which is what Guarded tests; Limit is filled from the map
// even when no range fits.
Scratch mScratch;

UINT64 Slice(UINT64 N) { return mScratch.Base + N * kSlice; }

// Memory the core now counts as free system memory is taken at once, so no
// allocation of the core lands where nothing backs it.
EFI_STATUS AddGuarded(EFI_GCD_MEMORY_TYPE Type, UINT64 Base, UINT64 Length, UINT64 Caps) {
  // Holds off event notifications at TPL_NOTIFY and below between the add and the allocation, so
  // none of them can allocate from the new range first. AllocatePages may not be called above this
  // level.
  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  const EFI_STATUS Status = DxeServices()->AddMemorySpace(Type, Base, Length, Caps);
  if (Status == status::kSuccess && (Type == EfiGcdMemoryTypeSystemMemory || Type == EfiGcdMemoryTypeMoreReliable)) {
    EFI_PHYSICAL_ADDRESS Pages = Base;
    // AllocateAddress claims exactly the range just added. The page count is a whole-number
    // division, so system memory should be added here in whole pages, as AddTypes does.
    gBS->AllocatePages(AllocateAddress, EfiBootServicesData, Length / kPage, &Pages);
  }
  gBS->RestoreTPL(Old);
  return Status;
}

// Takes the same path as the other adds, but MMIO is not memory for the page allocator, so
// AddGuarded skips its allocation step.
EFI_STATUS AddMmio(UINT64 Base, UINT64 Length, UINT64 Caps = kCaps) {
  return AddGuarded(EfiGcdMemoryTypeMemoryMappedIo, Base, Length, Caps);
}

EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor(UINT64 Address) {
  // Zeroed first because the status is dropped: if the lookup writes nothing, the result reads as
  // type 0 with no capabilities, attributes or owners.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D = {};
  DxeServices()->GetMemorySpaceDescriptor(Address, &D);
  return D;
}

// "+off len type=N caps=... attrs=... owner=... device=..." relative to Base.
Text Describe(UINT64 Base, const EFI_GCD_MEMORY_SPACE_DESCRIPTOR &D) {
  Text T;
  Relative(T, Base, D.BaseAddress, D.Length);
  T.Add(" type=").Dec(D.GcdMemoryType).Add(" caps=").Hex(D.Capabilities).Add(" attrs=").Hex(D.Attributes);
  return T.Add(" owner=").Add(HandleClass(D.ImageHandle)).Add(" device=").Add(HandleClass(D.DeviceHandle));
}

// Base is just the origin for the printed offset; Address is what gets looked up. The offset
// printed is that of the descriptor's start, not of Address.
void DescribeFact(const char *Key, UINT64 Base, UINT64 Address) { Fact(Key, Describe(Base, Descriptor(Address))); }

bool FindScratch() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices() == NULL || DxeServices()->GetMemorySpaceMap(&Count, &Map) != status::kSuccess) return false;
  const UINT64 Need = kSlices * kSlice;
  // Keeps the first range that fits, yet goes through the whole map, since Limit must end as the
  // end of the last descriptor.
  for (UINTN I = 0; I < Count; I++) {
    const UINT64 End = Map[I].BaseAddress + Map[I].Length;
    mScratch.Limit = End;
    const UINT64 From = Map[I].BaseAddress > 0x100000000ull ? Map[I].BaseAddress : 0x100000000ull;
    // Rounds up to a 64 MiB boundary, after raising low ranges to 4 GiB: 0x101234000 becomes
    // 0x104000000.
    const UINT64 Start = (From + Need - 1) & ~(Need - 1);
    // Start >= 4 GiB rejects a rounding that wrapped past the top of 64 bits, and Start < End is
    // tested before End - Start so that the unsigned subtraction cannot wrap.
    if (mScratch.Base == 0 && Map[I].GcdMemoryType == EfiGcdMemoryTypeNonExistent && Start >= 0x100000000ull &&
        Start < End && End - Start >= Need) {
      mScratch.Base = Start;
    }
  }
  gBS->FreePool(Map);
  return mScratch.Base != 0;
}

void ScratchCase() {
  // Must come before the guarded cases: until Base is set, Slice would return addresses near zero.
  if (!FindScratch()) {
    Emit("gcd.memory.scratch", "none");
    return;
  }
  Emit("gcd.memory.scratch", "found");
  Fact("platform.gcd.memory.scratch_base", Text().Address(mScratch.Base));
}

// Types 0 to 8, one page each in slices 0 to 8.
void AddTypes() {
  for (UINT32 Type = 0; Type <= 8; Type++) {
    // Goes through AddGuarded because the loop includes system memory. Later cases build on these
    // pages: slice 2 in the system memory allocation, slice 3 in the overlap and descriptor
    // checks, slice 4 in the searches, slices 7 and 8 in the requests for those types.
    const EFI_STATUS Status = AddGuarded(static_cast<EFI_GCD_MEMORY_TYPE>(Type), Slice(Type), kPage, kCaps);
    Emit(Text().Add("gcd.memory.add.type").Index(Type), Text().Status(Status));
  }
  DescribeFact("gcd.memory.add.system_memory.descriptor", Slice(2), Slice(2));
  DescribeFact("gcd.memory.add.mmio.descriptor", Slice(3), Slice(3));
  DescribeFact("gcd.memory.add.reserved.descriptor", Slice(1), Slice(1));
}

void AddRules() {
  StatusFact("gcd.memory.add.length0", DxeServices()->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Slice(9), 0, kCaps));
  // Covers the second half of the page AddTypes put in slice 3 and the free half page after it;
  // the next request covers exactly the taken page.
  StatusFact("gcd.memory.add.partly_taken", AddMmio(Slice(3) + kPage / 2, kPage));
  StatusFact("gcd.memory.add.wholly_taken", AddMmio(Slice(3), kPage));
  // The first of this pair starts on the last page of the map and runs one page over; the second
  // starts at the first address outside it.
  StatusFact("gcd.memory.add.past_map_end", AddMmio(mScratch.Limit - kPage, 2 * kPage));
  StatusFact("gcd.memory.add.at_map_end", AddMmio(mScratch.Limit, kPage));
  // Covers offsets 0x123 to 0x578, so the lookup at 0x200 falls inside whether or not the range
  // was widened to page bounds.
  StatusFact("gcd.memory.add.unaligned", AddMmio(Slice(9) + 0x123, 0x456));
  DescribeFact("gcd.memory.add.unaligned.descriptor", Slice(9), Slice(9) + 0x200);
  // Slice 9 is shared by several adds, kept apart by offset: 0x123, 0x100000 and 0x180000. A new
  // one must not touch them, or it could merge with or overlap a range being described.
  StatusFact("gcd.memory.add.runtime_caps", AddMmio(Slice(9) + 0x100000, kPage, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC));
  DescribeFact("gcd.memory.add.runtime_caps.descriptor", Slice(9), Slice(9) + 0x100000);
  StatusFact("gcd.memory.add.isa_valid_caps", AddMmio(Slice(9) + 0x180000, kPage, 0x800000000000100Dull));
  DescribeFact("gcd.memory.add.isa_valid_caps.descriptor", Slice(9), Slice(9) + 0x180000);
  // Neighbours with equal fields merge; with other capabilities they do not.
  AddMmio(Slice(10), 0x100000);
  // Starts where the first range ends, so one merged descriptor would show length 0x180000 and an
  // unmerged one 0x100000.
  AddMmio(Slice(10) + 0x100000, 0x80000);
  DescribeFact("gcd.memory.add.neighbours_equal", Slice(10), Slice(10));
  AddMmio(Slice(11), 0x100000);
  // Same layout as slice 10 with one more capability bit, so a difference between the two facts
  // comes from that bit alone.
  AddMmio(Slice(11) + 0x100000, 0x80000, kCaps | EFI_MEMORY_UCE);
  DescribeFact("gcd.memory.add.neighbours_differ", Slice(11), Slice(11));
}

void Descriptors() {
  // Looks up the middle of a page: the descriptor should still be reported from its own start, not
  // from the address asked for.
  DescribeFact("gcd.memory.descriptor.inside", Slice(3), Slice(3) + 0x800);
  // No case adds anything to slice 22, and AttributeSpans relies on that as well. Keep it empty.
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D = Descriptor(Slice(22) + 0x800);
  DecFact("gcd.memory.descriptor.nonexistent.type", D.GcdMemoryType);
  StatusFact("gcd.memory.descriptor.null", DxeServices()->GetMemorySpaceDescriptor(Slice(3), NULL));
  StatusFact("gcd.memory.descriptor.at_map_end", DxeServices()->GetMemorySpaceDescriptor(mScratch.Limit, &D));
}

// Align is an exponent: 12 means 4 KiB, 0 any byte. Base is read as the wanted address or search
// limit and overwritten with the result.
EFI_STATUS AllocateAt(EFI_GCD_ALLOCATE_TYPE How, EFI_GCD_MEMORY_TYPE Type, UINTN Align, UINT64 Length, UINT64 *Base,
                      EFI_HANDLE Image = gImageHandle) {
  return DxeServices()->AllocateMemorySpace(How, Type, Align, Length, Base, Image, ProbeDeviceHandle());
}

// EfiGcdAllocateAddress requests, in order (the first takes the page the
// second asks for again).
void AllocateRules() {
  AddMmio(Slice(12), 0x180000);
  const EFI_GCD_MEMORY_TYPE Mmio = EfiGcdMemoryTypeMemoryMappedIo;
  // A spot 64 KiB into the slice, clear of the page the first request takes. Several requests
  // meant to be refused reuse it, so one that is granted would change the answers after it.
  const UINT64 Free = Slice(12) + 0x10000;
  struct {
    const char *Key;
    EFI_GCD_ALLOCATE_TYPE How;
    UINT32 Type;
    // 64 is out of range on purpose: a 64-bit address has no room for that many low zero bits.
    UINTN Align;
    UINT64 Length;
    UINT64 Base;
    // Passes no address pointer at all, which is different from a pointer to address 0.
    bool NullBase;
    bool NullImage;
  } const Cases[] = {
      {"gcd.memory.allocate.address", EfiGcdAllocateAddress, Mmio, 12, kPage, Slice(12), false, false},
      {"gcd.memory.allocate.taken", EfiGcdAllocateAddress, Mmio, 12, kPage, Slice(12), false, false},
      {"gcd.memory.allocate.other_type", EfiGcdAllocateAddress, EfiGcdMemoryTypeReserved, 12, kPage, Free, false, false},
      {"gcd.memory.allocate.bad_allocate_type", EfiGcdMaxAllocateType, Mmio, 12, kPage, Free, false, false},
      {"gcd.memory.allocate.type[7]", EfiGcdAllocateAddress, 7, 0, 0x100, Slice(7) + 0x800, false, false},
      {"gcd.memory.allocate.type[8]", EfiGcdAllocateAddress, 8, 0, 0x100, Slice(8) + 0x800, false, false},
      {"gcd.memory.allocate.null_base", EfiGcdAllocateAddress, Mmio, 12, kPage, 0, true, false},
      {"gcd.memory.allocate.null_image", EfiGcdAllocateAddress, Mmio, 12, kPage, Free, false, true},
      {"gcd.memory.allocate.length0", EfiGcdAllocateAddress, Mmio, 12, 0, Free, false, false},
      {"gcd.memory.allocate.alignment64", EfiGcdAllocateAddress, Mmio, 64, kPage, Free, false, false},
      {"gcd.memory.allocate.misaligned_base", EfiGcdAllocateAddress, Mmio, 12, kPage, Free + 0x800, false, false},
      {"gcd.memory.allocate.byte_alignment", EfiGcdAllocateAddress, Mmio, 0, 3, Free + 0x801, false, false},
      {"gcd.memory.allocate.past_map_end", EfiGcdAllocateAddress, Mmio, 12, 2 * kPage, mScratch.Limit - kPage, false, false},
      {"gcd.memory.allocate.system_memory_added", EfiGcdAllocateAddress, EfiGcdMemoryTypeSystemMemory, 12, kPage, Slice(2), false, false},
  };
  for (const auto &C : Cases) {
    // A fresh copy per request, because the table is const and the service may write through the
    // pointer.
    UINT64 Base = C.Base;
    StatusFact(C.Key, AllocateAt(C.How, static_cast<EFI_GCD_MEMORY_TYPE>(C.Type), C.Align, C.Length,
                                 C.NullBase ? NULL : &Base, C.NullImage ? NULL : gImageHandle));
  }
  DescribeFact("gcd.memory.allocate.address.descriptor", Slice(12), Slice(12));
  // The three-byte request sits at slice offset 0x10801; if granted without rounding, its
  // descriptor starts there with length 3.
  DescribeFact("gcd.memory.allocate.byte_alignment.descriptor", Slice(12), Free + 0x801);
}

// Searches among the persistent-memory page of slice 4 (no other space of
// that type exists) and below a limit inside slice 12.
void AllocateSearches() {
  // Row order matters. With 256-byte blocks, two granted bottom-up searches use offsets 0 to 0x1FF
  // of the 4 KiB page, leaving 0x200 to 0x2FF as the last block up to the 0x2FF limit. The first
  // max search can take it, and its repeat then finds nothing free below the limit.
  struct {
    const char *Key;
    EFI_GCD_ALLOCATE_TYPE How;
    EFI_GCD_MEMORY_TYPE Type;
    // Exponent again: 8 asks for 256-byte alignment and 11 for 2 KiB, so the aligned top-down
    // search can settle only on offset 0 or 0x800 of the page.
    UINTN Align;
    UINT64 Length;
    // Limit for the max-address searches, 0 for the others. 0x17FFFF is the last byte of the MMIO
    // AllocateRules added to slice 12, so that case has to run first; 0x170800 falls in the middle
    // of a page.
    UINT64 Max;
    UINT64 Origin;
  } const Cases[] = {
      {"gcd.memory.allocate.bottom_up", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypePersistent, 8, 0x100, 0, Slice(4)},
      {"gcd.memory.allocate.bottom_up.next", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypePersistent, 8, 0x100, 0, Slice(4)},
      {"gcd.memory.allocate.top_down", EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypePersistent, 8, 0x100, 0, Slice(4)},
      {"gcd.memory.allocate.top_down.aligned", EfiGcdAllocateAnySearchTopDown, EfiGcdMemoryTypePersistent, 11, 0x100, 0, Slice(4)},
      {"gcd.memory.allocate.too_long", EfiGcdAllocateAnySearchBottomUp, EfiGcdMemoryTypePersistent, 0, 0x2000, 0, Slice(4)},
      {"gcd.memory.allocate.max_bottom_up", EfiGcdAllocateMaxAddressSearchBottomUp, EfiGcdMemoryTypePersistent, 8, 0x100, Slice(4) + 0x2FF, Slice(4)},
      {"gcd.memory.allocate.max_bottom_up.below_free", EfiGcdAllocateMaxAddressSearchBottomUp, EfiGcdMemoryTypePersistent, 8, 0x100, Slice(4) + 0x2FF, Slice(4)},
      {"gcd.memory.allocate.max_top_down", EfiGcdAllocateMaxAddressSearchTopDown, EfiGcdMemoryTypeMemoryMappedIo, 12, kPage, Slice(12) + 0x17FFFF, Slice(12)},
      {"gcd.memory.allocate.max_top_down.unaligned_max", EfiGcdAllocateMaxAddressSearchTopDown, EfiGcdMemoryTypeMemoryMappedIo, 12, kPage, Slice(12) + 0x170800, Slice(12)},
  };
  for (const auto &C : Cases) {
    UINT64 Base = C.Max;
    const EFI_STATUS Status = AllocateAt(C.How, C.Type, C.Align, C.Length, &Base);
    Text Value;
    Value.Status(Status);
    // After success Base holds the address found, printed relative to the slice so the fact does
    // not depend on where the scratch range lies.
    if (Status == status::kSuccess) Relative(Value.Add(" "), C.Origin, Base, C.Length);
    Fact(C.Key, Value);
  }
}

void SetAttributes(const char *Key, UINT64 Base, UINT64 Length, UINT64 Attributes) {
  StatusFact(Key, DxeServices()->SetMemorySpaceAttributes(Base, Length, Attributes));
}

void AttributeRules() {
  // Each slice gets 1 MiB of its 2 MiB, so the gaps keep the three ranges from merging.
  for (UINT64 N = 13; N <= 15; N++) AddMmio(Slice(N), 0x100000);
  SetAttributes("gcd.memory.attributes.length0", Slice(13), 0, EFI_MEMORY_UC);
  SetAttributes("gcd.memory.attributes.past_map_end", mScratch.Limit - kPage, 2 * kPage, 0);
  // UCE is absent from kCaps, so this asks for an attribute the range was not added with.
  SetAttributes("gcd.memory.attributes.beyond_capabilities", Slice(13), kPage, EFI_MEMORY_UCE);
  // This request has an unaligned start with a whole-page length, the next an aligned start with
  // half a page. The third repeats the unaligned start without RUNTIME, showing whether the
  // alignment rule hangs on that bit.
  SetAttributes("gcd.memory.attributes.runtime_unaligned", Slice(13) + 0x800, kPage, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  SetAttributes("gcd.memory.attributes.runtime_unaligned_length", Slice(13), 0x800, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  SetAttributes("gcd.memory.attributes.unaligned", Slice(13) + 0x800, kPage, EFI_MEMORY_UC);
  DescribeFact("gcd.memory.attributes.unaligned.descriptor", Slice(13), Slice(13) + 0x800);
  SetAttributes("gcd.memory.attributes.runtime_uc", Slice(13), kPage, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  DescribeFact("gcd.memory.attributes.runtime_uc.descriptor", Slice(13), Slice(13));
  // Runs on the page that was just given RUNTIME and UC, so the descriptor shows whether a request
  // naming no cache type keeps or drops UC. Swapping the two requests would lose that.
  SetAttributes("gcd.memory.attributes.runtime_alone", Slice(13), kPage, EFI_MEMORY_RUNTIME);
  DescribeFact("gcd.memory.attributes.runtime_alone.descriptor", Slice(13), Slice(13));
  // Uses slice 14, where no earlier request has set attributes, so the result shows XP by itself.
  SetAttributes("gcd.memory.attributes.xp_alone", Slice(14), kPage, EFI_MEMORY_XP);
  DescribeFact("gcd.memory.attributes.xp_alone.descriptor", Slice(14), Slice(14));
  // WB is the default memory type: no variable MTRR is spent on it.
  SetAttributes("gcd.memory.attributes.mmio.wb", Slice(15), kPage, EFI_MEMORY_WB);
  DescribeFact("gcd.memory.attributes.mmio.wb.descriptor", Slice(15), Slice(15));
}

// One request across two descriptors of different capabilities (an access
// bit: page tables, no variable MTRR).
void AttributeSpans() {
  AddMmio(Slice(20), 0x100000);
  AddMmio(Slice(20) + 0x100000, 0x80000, kCaps | EFI_MEMORY_UCE);
  // Two pages starting at 0xFF000: the last page of the first range and the first page of the
  // second, which meet at 0x100000.
  SetAttributes("gcd.memory.attributes.span", Slice(20) + 0xFF000, 2 * kPage, EFI_MEMORY_RUNTIME | EFI_MEMORY_XP);
  DescribeFact("gcd.memory.attributes.span.first", Slice(20), Slice(20) + 0xFF000);
  DescribeFact("gcd.memory.attributes.span.second", Slice(20), Slice(20) + 0x100000);
  // Only the second range was added with UCE, so the request fits one half of the span and not the
  // other.
  SetAttributes("gcd.memory.attributes.span_beyond_first", Slice(20) + 0xFF000, 2 * kPage, EFI_MEMORY_UCE);
  SetAttributes("gcd.memory.attributes.nonexistent_zero", Slice(22), kPage, 0);
  SetAttributes("gcd.memory.attributes.nonexistent_uc", Slice(22), kPage, EFI_MEMORY_UC);
}

// A window the way the driver reserves one: MMIO added in the highest 1 MiB
// of NonExistent space below 4 GiB (where a real machine's MTRRs make the
// range uncached), then RUNTIME|UC as the driver sets it, and WB alone.
// Nothing backs the range, so an accepted request changes nothing in use.
void AttributesOnLowWindow() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  if (DxeServices()->GetMemorySpaceMap(&Count, &Map) != status::kSuccess) return;
  UINT64 Window = 0;
  for (UINTN I = 0; I < Count; I++) {
    // Clips the end to 4 GiB, then rounds down to 1 MiB: 0xE0080000 becomes 0xE0000000, giving a
    // window at 0xDFF00000. A descriptor starting above 4 GiB fails the size test below, because
    // its clipped end lies under its base.
    const UINT64 End = (Map[I].BaseAddress + Map[I].Length < 0x100000000ull ? Map[I].BaseAddress + Map[I].Length
                                                                            : 0x100000000ull) & ~(kSlice / 2 - 1);
    if (Map[I].GcdMemoryType == EfiGcdMemoryTypeNonExistent && End >= Map[I].BaseAddress + kSlice / 2) {
      // Later matches overwrite earlier ones, so in an ascending map the highest window remains.
      Window = End - kSlice / 2;
    }
  }
  gBS->FreePool(Map);
  if (Window == 0) {
    Emit("gcd.memory.low_window", "none");
    return;
  }
  Emit("gcd.memory.low_window", "found");
  StatusFact("gcd.memory.low_window.add", AddMmio(Window, kSlice / 2));
  UINT64 Base = Window;
  // Allocates the lower 512 KiB of the window, the same part that gets RUNTIME and UC next.
  StatusFact("gcd.memory.low_window.allocate",
             AllocateAt(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 12, kSlice / 4, &Base));
  SetAttributes("gcd.memory.low_window.runtime_uc", Window, kSlice / 4, EFI_MEMORY_RUNTIME | EFI_MEMORY_UC);
  // Aimed at the first page of the upper half, which is added but not allocated, so it does not
  // disturb the attributes just set on the lower half.
  const EFI_STATUS Wb = DxeServices()->SetMemorySpaceAttributes(Window + kSlice / 4, kPage, EFI_MEMORY_WB);
  Fact("platform.gcd.memory.low_window.wb", Text().Status(Wb));
}

// WB on a page of the probe's own pool buffer (system memory).
void AttributesOnSystemMemory() {
  UINT8 *Buffer = NULL;
  if (gBS->AllocatePool(EfiBootServicesData, 3 * kPage, reinterpret_cast<VOID **>(&Buffer)) != status::kSuccess) return;
  // Pool memory need not start on a page. Rounding up costs less than one page of the three, so
  // the chosen page lies wholly inside the buffer: 0x7E001018 gives 0x7E002000, and the buffer
  // runs to 0x7E004018.
  const UINT64 Page = (reinterpret_cast<UINT64>(Buffer) + kPage - 1) & ~(kPage - 1);
  const EFI_GCD_MEMORY_SPACE_DESCRIPTOR D = Descriptor(Page);
  Emit("gcd.memory.system_memory_page.type", Text().Dec(D.GcdMemoryType).Get());
  SetAttributes("gcd.memory.attributes.system_memory.wb", Page, kPage, EFI_MEMORY_WB);
  // Frees the pointer AllocatePool returned, not the rounded page address.
  gBS->FreePool(Buffer);
}

void Map() {
  UINTN Count = 0;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = NULL;
  StatusFact("gcd.memory.map.null_count", DxeServices()->GetMemorySpaceMap(NULL, &Map));
  StatusFact("gcd.memory.map.null_map", DxeServices()->GetMemorySpaceMap(&Count, NULL));
  StatusFact("gcd.memory.map", DxeServices()->GetMemorySpaceMap(&Count, &Map));
  bool Contiguous = Count > 0 && Map[0].BaseAddress == 0;
  // Each descriptor must start exactly where the one before it ends, so a gap, an overlap or a
  // wrong order turns the answer to "no".
  for (UINTN I = 1; I < Count; I++) Contiguous = Contiguous && Map[I].BaseAddress == Map[I - 1].BaseAddress + Map[I - 1].Length;
  YesNoFact("gcd.memory.map.sorted_contiguous_from_zero", Contiguous);
  StatusFact("gcd.memory.map.free", gBS->FreePool(Map));
}

void Guarded(void (*Case)()) {
  // Zero is a sound test here, since FindScratch accepts no base below 4 GiB.
  if (mScratch.Base != 0) Case();
}

// The order carries dependencies: "scratch" sets the base, "add.types" creates pages that the add,
// descriptor and allocate cases use, and "allocate.rules" fills slice 12 for the searches. The
// last three entries find their own memory and run unguarded.
const ProbeCase kCases[] = {
    {"scratch", ScratchCase},
    {"add.types", [] { Guarded(AddTypes); }},
    {"add.rules", [] { Guarded(AddRules); }},
    {"descriptors", [] { Guarded(Descriptors); }},
    {"allocate.rules", [] { Guarded(AllocateRules); }},
    {"allocate.searches", [] { Guarded(AllocateSearches); }},
    {"attributes.rules", [] { Guarded(AttributeRules); }},
    {"attributes.spans", [] { Guarded(AttributeSpans); }},
    {"attributes.low_window", AttributesOnLowWindow},
    {"attributes.system_memory", AttributesOnSystemMemory},
    {"map", Map},
};

}  // namespace

PROBE_AREA(kGcdMemoryArea, "gcd.memory", kCases);

}  // namespace probe
