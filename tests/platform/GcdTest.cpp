// The simulated GCD against the behaviour of a real DXE core: the range-map
// engine's invariants and the DXE services' answers, case by case.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <vector>

#include "sim/Gcd.h"
#include "binding/Status.h"

namespace {

using sim::Gcd;
using sim::GcdConfig;
using sim::GcdMemoryFields;

// Checks the simulated GCD from the bottom up: first the generic range map that splits and merges
// address ranges, then the memory and I/O services that answer from such maps, then the map copies
// and the configuration checks. Where a table lists expected statuses, a case usually gets its own
// Gcd, so it cannot see the state an earlier case left behind. A refused request must leave the
// map as it was, and Consistent() is asked after changes to catch a bad split or merge.
// Descriptor() and MmioGcd() hold the lookup and setup steps that the memory tests share.
EFI_HANDLE Handle(uintptr_t Value) { return reinterpret_cast<EFI_HANDLE>(Value); }

const EFI_HANDLE kImage = Handle(0x1000);
const EFI_HANDLE kOtherImage = Handle(0x2000);
const EFI_HANDLE kDevice = Handle(0x3000);

// The WC bit (0x2) is left out, since 0x1000 + 0x8 + 0x4 + 0x1 = 0x100D; the attribute tests rely
// on this to have a cache type that the range itself does not allow.
constexpr uint64_t kMmioCaps = 0x800000000000100Dull;  // RUNTIME|WP|WB|WT|UC
constexpr uint64_t kRtUc = EFI_MEMORY_RUNTIME | EFI_MEMORY_UC;

// --- The range-map engine -------------------------------------------------

TEST(RangeMapTest, UpdatesMatchAPerAddressModel) {
  // Random updates of an 8-bit map against a plain array of values: the map
  // must agree address by address and keep its invariants after every step.
  sim::RangeMap<int> Map(8, 0);
  // All zeros, the same value the map starts with over its 256 addresses, so both sides agree
  // before the first step.
  std::array<int, 256> Model{};
  std::mt19937 Rng(12345);
  for (int Step = 0; Step < 2000; ++Step) {
    const uint64_t Base = Rng() % 256;
    // Keeps the update inside the map, because one that leaves it throws. With Base 250 the length
    // is 1 to 6; with Base 0 it can reach the full 256.
    const uint64_t Length = 1 + Rng() % (256 - Base);
    // With just three values an update often writes what a neighbour already holds, so merging is
    // exercised as well as splitting.
    const int Value = static_cast<int>(Rng() % 3);
    Map.Update(Base, Length, [&](int) { return Value; });
    for (uint64_t A = Base; A < Base + Length; ++A) Model[A] = Value;
    ASSERT_TRUE(Map.Consistent()) << "step " << Step;
    // Compares the whole space, not just the updated part, so a split that spoils the ranges on
    // either side is caught at the step that did it.
    for (uint64_t A = 0; A < 256; ++A) ASSERT_EQ(Map.Find(A)->Fields, Model[A]) << "address " << A;
  }
}

TEST(RangeMapTest, SplitsAndMergesBackToOneRange) {
  sim::RangeMap<int> Map(40, 0);
  // Cuts the single 40-bit range in three: [0, 0xFD800000), the updated [0xFD800000, 0xFE000000)
  // and the rest up to 1 << 40.
  Map.Update(0xFD800000, 0x800000, [](int) { return 3; });
  ASSERT_EQ(Map.Ranges().size(), 3u);
  EXPECT_EQ(Map.Find(0xFD800000)->Base, 0xFD800000u);
  // 0xFDFFFFFF is the last address of the updated range, yet the lookup gives the length of the
  // whole range and not what is left from that address on.
  EXPECT_EQ(Map.Find(0xFDFFFFFF)->Length, 0x800000u);
  // Writing the neighbours' value back must remove both borders; a map that only split would still
  // hold three ranges with equal fields.
  Map.Update(0xFD800000, 0x800000, [](int) { return 0; });
  ASSERT_EQ(Map.Ranges().size(), 1u);
  EXPECT_EQ(Map.Ranges()[0].Length, uint64_t{1} << 40);
}

TEST(RangeMapTest, BoundsOfTheAddressSpace) {
  // Sixteen bits give the limit 0x10000, which is exclusive: 0xFFFF is the last address that
  // Covers() accepts and Find() knows.
  sim::RangeMap<int> Map(16, 0);
  EXPECT_TRUE(Map.Covers(0, 0x10000));
  EXPECT_TRUE(Map.Covers(0xFFFF, 1));
  EXPECT_FALSE(Map.Covers(0xFFFF, 2));
  EXPECT_FALSE(Map.Covers(0x10000, 1));
  EXPECT_FALSE(Map.Covers(0, 0));
  // 1 + UINT64_MAX is 0 in 64-bit arithmetic, so a plain test of base + length against the limit
  // would accept this range.
  EXPECT_FALSE(Map.Covers(1, UINT64_MAX));  // would wrap
  EXPECT_EQ(Map.Find(0x10000), nullptr);
  Map.Update(0xFF00, 0x100, [](int) { return 1; });  // reaching the limit
  EXPECT_TRUE(Map.Consistent());
  // 0xFF00 + 0x101 is 0x10001, one past the limit. The update above, one byte shorter, ends
  // exactly at the limit and is allowed.
  EXPECT_THROW(Map.Update(0xFF00, 0x101, [](int) { return 1; }), std::out_of_range);
  EXPECT_THROW(sim::RangeMap<int>(0, 0), std::invalid_argument);
  // The limit is 1 shifted left by the width, which a 64-bit value cannot hold for width 64; 63 is
  // therefore the largest width that can be represented.
  EXPECT_THROW(sim::RangeMap<int>(64, 0), std::invalid_argument);
}

// --- Memory space ---------------------------------------------------------

// A map with a reserved range at 0xFE000000 and an MMIO range owned by
// another image at 0xFC000000.
GcdConfig TypicalConfig() {
  GcdConfig C;
  // The entries need not be in address order: the reserved range is listed first although it lies
  // higher. With the gaps filled as NonExistent, the map has five ranges, and the owned MMIO range
  // is the second of them.
  C.InitialMemory = {
      {0xFE000000, 0x1000000, {0, 0, EfiGcdMemoryTypeReserved, nullptr, nullptr}},
      {0xFC000000, 0x100000, {0xC000000000000001ull, kRtUc, EfiGcdMemoryTypeMemoryMappedIo, kOtherImage, nullptr}},
  };
  return C;
}

// Uses EXPECT and not ASSERT because a fatal gtest assertion can only stand in a function that
// returns void. After a failed lookup the caller therefore goes on with the zeroed descriptor, so
// the address passed must lie inside the map.
EFI_GCD_MEMORY_SPACE_DESCRIPTOR Descriptor(Gcd &G, uint64_t Address) {
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
  EXPECT_EQ(G.GetMemorySpaceDescriptor(Address, &D), status::kSuccess);
  return D;
}

TEST(GcdMemoryTest, AddMemorySpaceAnswers) {
  struct Case {
    const char *Name;
    // A plain integer, so the table can hold values such as 7 and 8 that have no usable
    // enumerator; the cast to the enum happens at the call.
    uint32_t Type;
    uint64_t Base, Length;
    EFI_STATUS Expected;
  } Cases[] = {
      {"fresh MMIO", EfiGcdMemoryTypeMemoryMappedIo, 0xFD800000, 0x800000, status::kSuccess},
      {"unaligned is fine", EfiGcdMemoryTypeSystemMemory, 0x12345, 0x10, status::kSuccess},
      {"NonExistent type", EfiGcdMemoryTypeNonExistent, 0xFD800000, 0x1000, status::kInvalidParameter},
      {"type 7, one past the PI list", 7, 0xFD800000, 0x1000, status::kSuccess},
      {"type 8", 8, 0xFD800000, 0x1000, status::kInvalidParameter},
      {"length 0", EfiGcdMemoryTypeMemoryMappedIo, 0xFD800000, 0, status::kInvalidParameter},
      {"above the map", EfiGcdMemoryTypeMemoryMappedIo, uint64_t{1} << 40, 0x1000, status::kUnsupported},
      {"leaves the map", EfiGcdMemoryTypeMemoryMappedIo, (uint64_t{1} << 40) - 0x1000, 0x2000, status::kUnsupported},
      {"inside reserved", EfiGcdMemoryTypeMemoryMappedIo, 0xFE100000, 0x1000, status::kAccessDenied},
      {"overlaps reserved's start", EfiGcdMemoryTypeMemoryMappedIo, 0xFDFFF000, 0x2000, status::kAccessDenied},
      {"overlaps owned MMIO", EfiGcdMemoryTypeMemoryMappedIo, 0xFC0FF000, 0x2000, status::kAccessDenied},
  };
  for (const auto &C : Cases) {
    // A new map for each case: the successful cases add ranges at 0xFD800000, which would turn
    // later requests for the same place into kAccessDenied.
    Gcd G(TypicalConfig());
    const auto Before = G.Memory().Ranges().size();
    EXPECT_EQ(G.AddMemorySpace(static_cast<EFI_GCD_MEMORY_TYPE>(C.Type), C.Base, C.Length, kMmioCaps), C.Expected)
        << C.Name;
    // A refusal may not split anything. For example, 0xFDFFF000 with length 0x2000 ends at
    // 0xFE001000, one page into the reserved range, and even the free page before 0xFE000000 must
    // stay part of its old range.
    if (EFI_ERROR(C.Expected)) EXPECT_EQ(G.Memory().Ranges().size(), Before) << C.Name << ": map changed";
    EXPECT_TRUE(G.Memory().Consistent()) << C.Name;
  }
}

TEST(GcdMemoryTest, AddStoresCapabilitiesWithRuntimeAndPortIoForMmio) {
  Gcd G;
  ASSERT_EQ(G.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFD800000, 0x800000, kMmioCaps), status::kSuccess);
  ASSERT_EQ(G.AddMemorySpace(EfiGcdMemoryTypeSystemMemory, 0x100000, 0x100000, EFI_MEMORY_WB), status::kSuccess);
  const auto Mmio = Descriptor(G, 0xFD900000);
  EXPECT_EQ(Mmio.BaseAddress, 0xFD800000u);
  EXPECT_EQ(Mmio.Length, 0x800000u);
  // The capabilities passed in plus bit 62, which turns the leading digit 8 into C. Only MMIO gets
  // that bit: the system memory checked at the end of this test gains just RUNTIME.
  EXPECT_EQ(Mmio.Capabilities, 0xC00000000000100Dull);
  // Capabilities say what may be set later; adding a range puts none of them into force.
  EXPECT_EQ(Mmio.Attributes, 0u);
  EXPECT_EQ(Mmio.GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(Mmio.ImageHandle, nullptr);
  EXPECT_EQ(Descriptor(G, 0x100000).Capabilities, EFI_MEMORY_RUNTIME | EFI_MEMORY_WB);
}

TEST(GcdMemoryTest, MemoryTheCoreHandsOutIsTheCoresOnceAdded) {
  const EFI_HANDLE Core = Handle(0x4000);
  GcdConfig C;
  // The final true marks the range as owned by the core. The handle itself comes from the second
  // constructor argument, so the configuration does not have to know it.
  C.InitialMemory = {{0x100000, 0x100000, {}, true}};
  C.InitialMemory[0].Fields.Type = EfiGcdMemoryTypeSystemMemory;
  Gcd G(C, Core);
  EXPECT_EQ(Descriptor(G, 0x100000).ImageHandle, Core) << "a core-owned initial range";
  struct Case {
    uint32_t Type;
    EFI_HANDLE Owner;
  } Cases[] = {
      {EfiGcdMemoryTypeReserved, nullptr},    {EfiGcdMemoryTypeSystemMemory, Core},
      {EfiGcdMemoryTypeMemoryMappedIo, nullptr}, {EfiGcdMemoryTypePersistent, nullptr},
      {EfiGcdMemoryTypeMoreReliable, Core},   {EfiGcdMemoryTypeUnaccepted, nullptr},
      {7, nullptr},
  };
  for (const Case &K : Cases) {
    // Gives each type its own 1 MiB slot, so the additions to this shared Gcd never overlap: type
    // 2 goes to 0x3000200000 and type 7 to 0x3000700000.
    const uint64_t Base = 0x3000000000ull + K.Type * 0x100000ull;
    ASSERT_EQ(G.AddMemorySpace(static_cast<EFI_GCD_MEMORY_TYPE>(K.Type), Base, 0x100000, EFI_MEMORY_WB),
              status::kSuccess)
        << K.Type;
    EXPECT_EQ(Descriptor(G, Base).ImageHandle, K.Owner) << K.Type;
    EFI_PHYSICAL_ADDRESS At = Base;
    // Shows what ownership means in practice: a range that already belongs to the core is not
    // free, so another image's request for it fails with kNotFound, while a range with no owner
    // can be taken.
    EXPECT_EQ(G.AllocateMemorySpace(EfiGcdAllocateAddress, static_cast<EFI_GCD_MEMORY_TYPE>(K.Type), 12, 0x1000, &At,
                                    kImage, nullptr),
              K.Owner == nullptr ? status::kSuccess : status::kNotFound)
        << K.Type;
  }
}

TEST(GcdMemoryTest, DescriptorIsWholeAndUnclipped) {
  Gcd G(TypicalConfig());
  // An address in the middle of the range must still give the range's own base and full length,
  // not a part that starts at the address asked for.
  const auto D = Descriptor(G, 0xFE123456);
  EXPECT_EQ(D.BaseAddress, 0xFE000000u);
  EXPECT_EQ(D.Length, 0x1000000u);
  EXPECT_EQ(D.GcdMemoryType, EfiGcdMemoryTypeReserved);
  const auto Low = Descriptor(G, 0);
  EXPECT_EQ(Low.BaseAddress, 0u);
  // Address 0 lies in the NonExistent gap that reaches up to the lowest configured range, so its
  // length equals that range's base, 0xFC000000.
  EXPECT_EQ(Low.Length, 0xFC000000u);
  EXPECT_EQ(Low.GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  const auto Top = Descriptor(G, (uint64_t{1} << 40) - 1);
  EXPECT_EQ(Top.BaseAddress + Top.Length, uint64_t{1} << 40);
  const auto Owned = Descriptor(G, 0xFC000000);
  EXPECT_EQ(Owned.ImageHandle, kOtherImage);
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Unused{};
  EXPECT_EQ(G.GetMemorySpaceDescriptor(uint64_t{1} << 40, &Unused), status::kNotFound);
  EXPECT_EQ(G.GetMemorySpaceDescriptor(0, nullptr), status::kInvalidParameter);
}

TEST(GcdMemoryTest, AllocateAddressAnswers) {
  struct Case {
    const char *Name;
    uint32_t AllocateType;
    uint32_t Type;
    // The number of low address bits that must be zero, not a byte count: 12 asks for 4 KiB, so
    // 0xFD800100 fails because 0x100 is left over. Values as large as 63 or 64 must give kNotFound
    // and not a shift gone wrong.
    UINTN Alignment;
    uint64_t Base, Length;
    // Passes a null pointer in place of the address of Base; the Base value in the row is then
    // just the fill for the later comparison.
    bool NullBase;
    EFI_HANDLE Image;
    EFI_STATUS Expected;
  } Cases[] = {
      {"exact MMIO", EfiGcdAllocateAddress, 3, 0, 0xFD800000, 0x800000, false, kImage, status::kSuccess},
      {"inside, byte alignment", EfiGcdAllocateAddress, 3, 0, 0xFD800001, 0x10, false, kImage, status::kSuccess},
      {"aligned 4 KiB", EfiGcdAllocateAddress, 3, 12, 0xFD801000, 0x1000, false, kImage, status::kSuccess},
      {"not aligned", EfiGcdAllocateAddress, 3, 12, 0xFD800100, 0x1000, false, kImage, status::kNotFound},
      {"alignment 64", EfiGcdAllocateAddress, 3, 64, 0xFD800000, 0x1000, false, kImage, status::kNotFound},
      {"alignment 63", EfiGcdAllocateAddress, 3, 63, 0xFD800000, 0x1000, false, kImage, status::kNotFound},
      {"other type", EfiGcdAllocateAddress, 1, 0, 0xFD800000, 0x1000, false, kImage, status::kNotFound},
      {"runs past the MMIO", EfiGcdAllocateAddress, 3, 0, 0xFDFFF000, 0x2000, false, kImage, status::kNotFound},
      {"already owned", EfiGcdAllocateAddress, 3, 0, 0xFC000000, 0x1000, false, kImage, status::kNotFound},
      {"leaves the map", EfiGcdAllocateAddress, 0, 0, (uint64_t{1} << 40) - 1, 2, false, kImage, status::kNotFound},
      {"reserved by type", EfiGcdAllocateAddress, 1, 0, 0xFE000000, 0x1000, false, kImage, status::kSuccess},
      {"allocate type 5", EfiGcdMaxAllocateType, 3, 0, 0xFD800000, 0x1000, false, kImage, status::kInvalidParameter},
      {"memory type 7", EfiGcdAllocateAddress, 7, 0, 0xFD800000, 0x1000, false, kImage, status::kNotFound},
      {"memory type 8", EfiGcdAllocateAddress, 8, 0, 0xFD800000, 0x1000, false, kImage, status::kInvalidParameter},
      {"NULL base pointer", EfiGcdAllocateAddress, 3, 0, 0xFD800000, 0x1000, true, kImage, status::kInvalidParameter},
      {"NULL image", EfiGcdAllocateAddress, 3, 0, 0xFD800000, 0x1000, false, nullptr, status::kInvalidParameter},
      {"length 0", EfiGcdAllocateAddress, 3, 0, 0xFD800000, 0, false, kImage, status::kInvalidParameter},
  };
  for (const auto &C : Cases) {
    Gcd G(TypicalConfig());
    // Puts one unowned MMIO range beside the typical ones, so the same table can reach free, owned
    // and reserved space.
    ASSERT_EQ(G.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFD800000, 0x800000, kMmioCaps), status::kSuccess);
    EFI_PHYSICAL_ADDRESS Base = C.Base;
    EXPECT_EQ(G.AllocateMemorySpace(static_cast<EFI_GCD_ALLOCATE_TYPE>(C.AllocateType),
                                    static_cast<EFI_GCD_MEMORY_TYPE>(C.Type), C.Alignment, C.Length,
                                    C.NullBase ? nullptr : &Base, C.Image, kDevice),
              C.Expected)
        << C.Name;
    // Holds for success and failure alike: with a fixed address the service has nothing new to
    // report, and a refusal must not write to the caller's variable.
    EXPECT_EQ(Base, C.Base) << C.Name;
    if (C.Expected == status::kSuccess) {
      const auto D = Descriptor(G, C.Base);
      // The allocated part must have become a range of its own with exactly the requested bounds.
      // The case at 0xFD800001 with length 0x10 thus cuts the MMIO range into three.
      EXPECT_EQ(D.BaseAddress, C.Base) << C.Name;
      EXPECT_EQ(D.Length, C.Length) << C.Name;
      EXPECT_EQ(D.ImageHandle, kImage) << C.Name;
      EXPECT_EQ(D.DeviceHandle, kDevice) << C.Name;
    }
    EXPECT_TRUE(G.Memory().Consistent()) << C.Name;
  }
}

TEST(GcdMemoryTest, AllocateSearchesFindTheFreeAlignedEnd) {
  // System memory [0x100000, 0x400000) with [0x200000, 0x201000) owned.
  GcdConfig C;
  // The second entry lies inside the first and must be listed after it, as it overwrites one page
  // in the middle and leaves free [0x100000, 0x200000) and [0x201000, 0x400000).
  C.InitialMemory = {{0x100000, 0x300000, {EFI_MEMORY_WB, 0, EfiGcdMemoryTypeSystemMemory, nullptr, nullptr}},
                     {0x200000, 0x1000, {EFI_MEMORY_WB, 0, EfiGcdMemoryTypeSystemMemory, kOtherImage, nullptr}}};
  struct Case {
    const char *Name;
    EFI_GCD_ALLOCATE_TYPE Type;
    // In is what Base holds before the call: the highest address the allocation may touch for the
    // max-address searches. With 0x100FFF a page at 0x100000 just fits, as that is its last byte;
    // with 0x100FFE it does not.
    uint64_t In, Length;
    UINTN Alignment;
    EFI_STATUS Expected;
    // Worked through: 0x100001 bytes are one too many for the lower free part, so the search moves
    // to 0x201000, and with 18 alignment bits that rounds up to 0x240000. With 21 bits the only
    // multiple in the memory is 0x200000, which is owned, so nothing is found.
    uint64_t Out;
  } Cases[] = {
      {"bottom-up", EfiGcdAllocateAnySearchBottomUp, 0, 0x1000, 12, status::kSuccess, 0x100000},
      {"bottom-up skips the owned page", EfiGcdAllocateAnySearchBottomUp, 0, 0x100001, 12, status::kSuccess, 0x201000},
      {"bottom-up aligned past the owned page", EfiGcdAllocateAnySearchBottomUp, 0, 0x100001, 18, status::kSuccess,
       0x240000},
      {"no aligned free start", EfiGcdAllocateAnySearchBottomUp, 0, 0x1000, 21, status::kNotFound, 0},
      {"top-down", EfiGcdAllocateAnySearchTopDown, 0, 0x1000, 12, status::kSuccess, 0x3FF000},
      {"max address bottom-up", EfiGcdAllocateMaxAddressSearchBottomUp, 0x100FFF, 0x1000, 12, status::kSuccess,
       0x100000},
      {"max address too low", EfiGcdAllocateMaxAddressSearchBottomUp, 0x100FFE, 0x1000, 12, status::kNotFound,
       0x100FFE},
      {"max address top-down", EfiGcdAllocateMaxAddressSearchTopDown, 0x201FFF, 0x1000, 12, status::kSuccess, 0x201000},
      {"top-down below the owned page", EfiGcdAllocateMaxAddressSearchTopDown, 0x201FFE, 0x1000, 12, status::kSuccess,
       0x1FF000},
      {"too long", EfiGcdAllocateAnySearchBottomUp, 0, 0x300000, 0, status::kNotFound, 0},
  };
  for (const auto &K : Cases) {
    Gcd G(C);
    EFI_PHYSICAL_ADDRESS Base = K.In;
    EXPECT_EQ(G.AllocateMemorySpace(K.Type, EfiGcdMemoryTypeSystemMemory, K.Alignment, K.Length, &Base, kImage,
                                    nullptr),
              K.Expected)
        << K.Name;
    // On kNotFound Base must still hold the input, which is why the failing rows repeat In as Out.
    EXPECT_EQ(Base, K.Out) << K.Name;
    if (K.Expected == status::kSuccess) EXPECT_EQ(Descriptor(G, K.Out).ImageHandle, kImage) << K.Name;
  }
}

// A map with one fresh MMIO range [0xFD800000, 0xFE000000).
Gcd MmioGcd(GcdConfig C = {}) {
  Gcd G(C);
  EXPECT_EQ(G.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, 0xFD800000, 0x800000, kMmioCaps), status::kSuccess);
  return G;
}

TEST(GcdMemoryTest, SetAttributesAnswers) {
  GcdConfig Absent;
  // Without the CPU protocol a request with cache bits cannot be carried out and answers
  // kNotAvailableYet, while RUNTIME alone needs no CPU and still succeeds.
  Absent.CpuArchPresent = false;
  GcdConfig OldCore;
  // Chooses the status for a RUNTIME request that is not page aligned; the default configuration
  // answers kInvalidParameter to the same request.
  OldCore.UnalignedRuntimeStatus = status::kUnsupported;
  GcdConfig RefusesUc;
  RefusesUc.CpuArchRefusals = {{EFI_MEMORY_UC, status::kDeviceError}};
  GcdConfig RefusesWbLow;  // WB refused on the range's first page only
  // One page is refused, and a request that merely touches it fails as a whole: 0xFD800000 with
  // length 0x2000 gets kDeviceError. A request from 0xFD801000 starts right behind the page and
  // succeeds.
  RefusesWbLow.CpuArchRefusals = {{EFI_MEMORY_WB, status::kDeviceError, 0xFD800000, 0x1000}};
  struct Case {
    const char *Name;
    GcdConfig Config;
    uint64_t Base, Length, Attributes;
    EFI_STATUS Expected;
  } Cases[] = {
      {"RUNTIME|UC", {}, 0xFD800000, 0x800000, kRtUc, status::kSuccess},
      {"UC on a part of a page", {}, 0xFD800100, 0x10, EFI_MEMORY_UC, status::kUnsupported},
      {"XP, unaligned length", {}, 0xFD800000, 0x800, EFI_MEMORY_XP, status::kUnsupported},
      {"length 0", {}, 0xFD800000, 0, kRtUc, status::kInvalidParameter},
      {"outside the map", {}, uint64_t{1} << 40, 0x1000, EFI_MEMORY_UC, status::kUnsupported},
      {"WC not a capability", {}, 0xFD800000, 0x1000, EFI_MEMORY_WC, status::kUnsupported},
      {"runs into NonExistent", {}, 0xFDFFF000, 0x2000, EFI_MEMORY_UC, status::kUnsupported},
      {"RUNTIME, unaligned base", {}, 0xFD800100, 0x1000, kRtUc, status::kInvalidParameter},
      {"RUNTIME, unaligned length", {}, 0xFD800000, 0x1001, kRtUc, status::kInvalidParameter},
      {"RUNTIME, unaligned, older core", OldCore, 0xFD800100, 0x1000, kRtUc, status::kUnsupported},
      {"WB refused", {}, 0xFD800000, 0x1000, EFI_MEMORY_WB, status::kOutOfResources},
      {"WB on a request reaching into the refusal", RefusesWbLow, 0xFD800000, 0x2000, EFI_MEMORY_WB,
       status::kDeviceError},
      {"WB beyond the refusal", RefusesWbLow, 0xFD801000, 0x1000, EFI_MEMORY_WB, status::kSuccess},
      {"WT refused", {}, 0xFD800000, 0x1000, EFI_MEMORY_RUNTIME | EFI_MEMORY_WT, status::kOutOfResources},
      {"WP refused", {}, 0xFD800000, 0x1000, EFI_MEMORY_WP, status::kOutOfResources},
      {"UC refused by config", RefusesUc, 0xFD800000, 0x1000, kRtUc, status::kDeviceError},
      {"CPU absent, UC", Absent, 0xFD800000, 0x1000, kRtUc, status::kNotAvailableYet},
      {"CPU absent, RUNTIME only", Absent, 0xFD800000, 0x1000, EFI_MEMORY_RUNTIME, status::kSuccess},
  };
  for (const auto &C : Cases) {
    Gcd G = MmioGcd(C.Config);
    EXPECT_EQ(G.SetMemorySpaceAttributes(C.Base, C.Length, C.Attributes), C.Expected) << C.Name;
    // One case uses a base of 1 << 40, for which no descriptor exists and the helper would report
    // a failure of its own; address 0 serves there as a place that must be unchanged.
    const auto D = Descriptor(G, C.Base < (uint64_t{1} << 40) ? C.Base : 0);
    if (C.Expected == status::kSuccess) {
      // The base matches only if the range was split at the request, as in the case that starts
      // one page into the MMIO range.
      EXPECT_EQ(D.BaseAddress, C.Base) << C.Name;
      EXPECT_EQ(D.Attributes, C.Attributes) << C.Name;
    } else {
      // The range starts with no attributes, so anything other than zero means that a refused
      // request was stored, even if the CPU was the one to refuse it.
      EXPECT_EQ(D.Attributes, 0u) << C.Name << ": map changed";
    }
    EXPECT_TRUE(G.Memory().Consistent()) << C.Name;
  }
}

// The running firmware's answers, cache type by cache type, on the memory
// types its map holds: its MTRRs keep 0x80000000..0xFFFFFFFF uncached.
TEST(GcdMemoryTest, CacheTypesAreRefusedOnlyInTheUncachedHole) {
  // Neither WP (0x1000) nor UCE (0x10) is among these bits, so on system memory both requests stop
  // at the capability check with kUnsupported.
  constexpr uint64_t kRamCaps = 0x800000000002600Full;  // UC|WC|WT|WB|RP|XP|RO|RUNTIME
  // With each cache type among the capabilities, that check lets the request through and the
  // status in the table is the CPU's own answer.
  constexpr uint64_t kAllCaches = 0x800000000002701Full;  // and UCE|WP
  GcdConfig C;
  // One range per situation: system memory below the uncached hole, MMIO inside it at 0xFD000000,
  // and MMIO far above it at 0x3000000000, where WB and WP are accepted again.
  C.InitialMemory = {{0x100000, 0xE700000, {kRamCaps, EFI_MEMORY_WB, EfiGcdMemoryTypeSystemMemory, nullptr, nullptr}},
                     {0xFD000000, 0x800000, {kAllCaches, 0, EfiGcdMemoryTypeMemoryMappedIo, nullptr, nullptr}},
                     {0x3000000000, 0x200000, {kAllCaches, 0, EfiGcdMemoryTypeMemoryMappedIo, nullptr, nullptr}}};
  struct Case {
    uint64_t Base, Cache;
    EFI_STATUS Expected;
  } Cases[] = {
      {0x200000, EFI_MEMORY_UC, status::kSuccess},
      {0x200000, EFI_MEMORY_WC, status::kSuccess},
      {0x200000, EFI_MEMORY_WT, status::kSuccess},
      {0x200000, EFI_MEMORY_WB, status::kSuccess},
      {0x200000, EFI_MEMORY_WP, status::kUnsupported},
      {0x200000, EFI_MEMORY_UCE, status::kUnsupported},
      {0xFD000000, EFI_MEMORY_UC, status::kSuccess},
      {0xFD000000, EFI_MEMORY_WC, status::kOutOfResources},
      {0xFD000000, EFI_MEMORY_WT, status::kOutOfResources},
      {0xFD000000, EFI_MEMORY_WB, status::kOutOfResources},
      {0xFD000000, EFI_MEMORY_WP, status::kOutOfResources},
      {0xFD000000, EFI_MEMORY_UCE, status::kInvalidParameter},
      {0x3000000000, EFI_MEMORY_WB, status::kSuccess},
      {0x3000000000, EFI_MEMORY_WP, status::kSuccess},
      {0x3000000000, EFI_MEMORY_UCE, status::kInvalidParameter},
  };
  for (const Case &K : Cases) {
    Gcd G(C);
    EXPECT_EQ(G.SetMemorySpaceAttributes(K.Base, 0x1000, K.Cache), K.Expected) << std::hex << K.Base << " " << K.Cache;
  }
}

TEST(GcdMemoryTest, PartOfAPageIsNeverSplitOff) {
  Gcd G = MmioGcd();
  ASSERT_EQ(G.SetMemorySpaceAttributes(0xFD800000, 0x800000, EFI_MEMORY_UC), status::kSuccess);
  // No bit the CPU applies: the request succeeds and the map stays whole.
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFD800800, 0x1000, 0), status::kSuccess);
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFD801000, 0x800, 0), status::kSuccess);
  // Alignment is judged before the CPU is asked: a whole page of WB in this range would be refused
  // with kOutOfResources, but half a page gets kUnsupported.
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFD801000, 0x800, EFI_MEMORY_WB), status::kUnsupported);
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFD801000, 0x800, EFI_MEMORY_RUNTIME), status::kInvalidParameter);
  const auto D = Descriptor(G, 0xFD801000);
  // The lookup address is where the half-page requests began, so a base of 0xFD800000 shows that
  // none of them left a border there.
  EXPECT_EQ(D.BaseAddress, 0xFD800000u);
  EXPECT_EQ(D.Length, 0x800000u);
  EXPECT_EQ(D.Attributes, EFI_MEMORY_UC);
}

TEST(GcdMemoryTest, SetAttributesIgnoresTypeAndOwnerAndReachesTheCpuOnce) {
  Gcd G(TypicalConfig());
  // The owned MMIO range of another image: the caller's owner is not checked.
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFC000000, 0x100000, kRtUc), status::kSuccess);
  // The range is configured with these same attributes, so the request changes nothing in the map,
  // yet it still goes to the CPU. The ASSERT protects the index in the checks that follow.
  ASSERT_EQ(G.CpuArchCalls().size(), 1u);
  EXPECT_EQ(G.CpuArchCalls()[0].Base, 0xFC000000u);
  EXPECT_EQ(G.CpuArchCalls()[0].Attributes, EFI_MEMORY_UC);  // only the bits the CPU applies
  EXPECT_EQ(G.SetMemorySpaceAttributes(0xFC000000, 0x100000, EFI_MEMORY_RUNTIME), status::kSuccess);
  EXPECT_EQ(G.CpuArchCalls().size(), 1u) << "no cache or access bits: the CPU is not asked";
}

TEST(GcdMemoryTest, RequestWithoutCacheBitsKeepsTheCacheBits) {
  Gcd G = MmioGcd();
  ASSERT_EQ(G.SetMemorySpaceAttributes(0xFD800000, 0x800000, EFI_MEMORY_UC), status::kSuccess);
  ASSERT_EQ(G.SetMemorySpaceAttributes(0xFD800000, 0x800000, EFI_MEMORY_RUNTIME), status::kSuccess);
  // The second request named only RUNTIME, so UC stayed and the two add up.
  EXPECT_EQ(Descriptor(G, 0xFD800000).Attributes, kRtUc);
  // Cache bits in the request replace the old ones, RUNTIME included.
  ASSERT_EQ(G.SetMemorySpaceAttributes(0xFD800000, 0x800000, EFI_MEMORY_UC), status::kSuccess);
  // RUNTIME is gone because this request had a cache bit but did not repeat RUNTIME; a caller who
  // wants both must pass both together.
  EXPECT_EQ(Descriptor(G, 0xFD800000).Attributes, EFI_MEMORY_UC);
}

TEST(GcdMemoryTest, RunningFirmwareWindowSequenceSucceeds) {
  Gcd G;
  EFI_PHYSICAL_ADDRESS Base = 0xFD800000;
  // The sequence depends on this: adding MMIO over anything that already exists would be denied.
  EXPECT_EQ(Descriptor(G, Base).GcdMemoryType, EfiGcdMemoryTypeNonExistent);
  EXPECT_EQ(G.AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, Base, 0x800000, kMmioCaps), status::kSuccess);
  // The order matters. Allocation looks for an unowned range of the MMIO type, which exists only
  // after the add, and the attributes need the capabilities that the add stored.
  EXPECT_EQ(
      G.AllocateMemorySpace(EfiGcdAllocateAddress, EfiGcdMemoryTypeMemoryMappedIo, 0, 0x800000, &Base, kImage, nullptr),
      status::kSuccess);
  EXPECT_EQ(G.SetMemorySpaceAttributes(Base, 0x800000, kRtUc), status::kSuccess);
  const auto D = Descriptor(G, Base);
  EXPECT_EQ(D.BaseAddress, 0xFD800000u);
  EXPECT_EQ(D.Length, 0x800000u);
  EXPECT_EQ(D.Capabilities, 0xC00000000000100Dull);
  EXPECT_EQ(D.Attributes, kRtUc);
  EXPECT_EQ(D.ImageHandle, kImage);
  // Each step covered the same whole window, so there is just the window with one NonExistent
  // range on either side.
  EXPECT_EQ(G.Memory().Ranges().size(), 3u);
}

// --- I/O space ------------------------------------------------------------

TEST(GcdIoTest, AddAllocateAndDescribe) {
  struct Case {
    const char *Name;
    uint32_t Type;
    uint64_t Base, Length;
    EFI_STATUS Expected;
  } Adds[] = {
      {"Io", EfiGcdIoTypeIo, 0x1000, 0x100, status::kSuccess},
      {"Reserved", EfiGcdIoTypeReserved, 0x1000, 0x100, status::kSuccess},
      {"NonExistent", EfiGcdIoTypeNonExistent, 0x1000, 0x100, status::kInvalidParameter},
      {"type 3", EfiGcdIoTypeMaximum, 0x1000, 0x100, status::kInvalidParameter},
      {"length 0", EfiGcdIoTypeIo, 0x1000, 0, status::kInvalidParameter},
      {"beyond 16 bits", EfiGcdIoTypeIo, 0xFFF0, 0x20, status::kUnsupported},
      {"overlaps port 0xCF8", EfiGcdIoTypeIo, 0xCF0, 0x10, status::kAccessDenied},
  };
  GcdConfig C;
  // Ports 0xCF8 to 0xCFF already belong to another image; the request for 0xCF0 with length 0x10
  // ends at 0xD00 and so runs across them.
  C.InitialIo = {{0xCF8, 8, {EfiGcdIoTypeIo, kOtherImage, nullptr}}};
  for (const auto &A : Adds) {
    Gcd G(C);
    EXPECT_EQ(G.AddIoSpace(static_cast<EFI_GCD_IO_TYPE>(A.Type), A.Base, A.Length), A.Expected) << A.Name;
    EXPECT_TRUE(G.Io().Consistent()) << A.Name;
  }

  Gcd G(C);
  // The allocation calls below share this one Gcd and depend on their order: the refused ones must
  // leave the ports free for the one that succeeds.
  ASSERT_EQ(G.AddIoSpace(EfiGcdIoTypeIo, 0x1000, 0x100), status::kSuccess);
  EFI_PHYSICAL_ADDRESS Base = 0x1010;
  EXPECT_EQ(G.AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeReserved, 0, 0x10, &Base, kImage, nullptr),
            status::kNotFound);
  EXPECT_EQ(G.AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeMaximum, 0, 0x10, &Base, kImage, nullptr),
            status::kInvalidParameter);
  EXPECT_EQ(G.AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base, kImage, nullptr),
            status::kSuccess);
  // The same request a second time: the ports now have an owner, so they are no longer free.
  EXPECT_EQ(G.AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base, kImage, nullptr),
            status::kNotFound);
  EXPECT_EQ(G.AllocateIoSpace(EfiGcdAllocateAddress, EfiGcdIoTypeIo, 0, 0x10, &Base, nullptr, nullptr),
            status::kInvalidParameter);
  EFI_GCD_IO_SPACE_DESCRIPTOR D{};
  // 0x1015 lies inside the allocated [0x1010, 0x1020), which must have been cut out of the 0x100
  // ports added.
  ASSERT_EQ(G.GetIoSpaceDescriptor(0x1015, &D), status::kSuccess);
  EXPECT_EQ(D.BaseAddress, 0x1010u);
  EXPECT_EQ(D.Length, 0x10u);
  EXPECT_EQ(D.GcdIoType, EfiGcdIoTypeIo);
  EXPECT_EQ(D.ImageHandle, kImage);
  ASSERT_EQ(G.GetIoSpaceDescriptor(0xCFC, &D), status::kSuccess);
  EXPECT_EQ(D.BaseAddress, 0xCF8u);
  EXPECT_EQ(D.ImageHandle, kOtherImage);
  EXPECT_EQ(G.GetIoSpaceDescriptor(0x10000, &D), status::kNotFound);
  EXPECT_EQ(G.GetIoSpaceDescriptor(0, nullptr), status::kInvalidParameter);
}

// --- Map copies and configuration -----------------------------------------

TEST(GcdMapTest, CopiesComeFromTheAllocator) {
  Gcd G(TypicalConfig());
  // A value that is no valid answer, so the check for 0 shows that a refused call still writes the
  // count.
  UINTN Count = 7;
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR *Map = nullptr;
  EXPECT_EQ(G.GetMemorySpaceMap(&Count, &Map), status::kUnsupported) << "no allocator: honest refusal";
  EXPECT_EQ(Count, 0u);

  std::vector<std::vector<uint8_t>> Buffers;
  bool Fail = false;
  G.SetAllocator([&](size_t Size) -> void * {
    if (Fail) return nullptr;
    // Growing the outer vector moves the inner ones without moving their storage, so maps handed
    // out earlier stay valid.
    return Buffers.emplace_back(Size).data();
  });
  EXPECT_EQ(G.GetMemorySpaceMap(nullptr, &Map), status::kInvalidParameter);
  EXPECT_EQ(G.GetMemorySpaceMap(&Count, nullptr), status::kInvalidParameter);
  ASSERT_EQ(G.GetMemorySpaceMap(&Count, &Map), status::kSuccess);
  ASSERT_EQ(Count, G.Memory().Ranges().size());
  uint64_t Next = 0;
  for (UINTN I = 0; I < Count; ++I) {
    // Every range has to start where the one before it ended, and the sum has to reach 1 << 40:
    // the copy is sorted and has neither gaps nor overlaps.
    EXPECT_EQ(Map[I].BaseAddress, Next);
    Next += Map[I].Length;
  }
  EXPECT_EQ(Next, uint64_t{1} << 40);
  EXPECT_EQ(Map[1].GcdMemoryType, EfiGcdMemoryTypeMemoryMappedIo);
  EXPECT_EQ(Map[1].ImageHandle, kOtherImage);

  EFI_GCD_IO_SPACE_DESCRIPTOR *Io = nullptr;
  ASSERT_EQ(G.GetIoSpaceMap(&Count, &Io), status::kSuccess);
  ASSERT_EQ(Count, 1u);
  EXPECT_EQ(Io[0].Length, 0x10000u);
  Fail = true;
  EXPECT_EQ(G.GetIoSpaceMap(&Count, &Io), status::kOutOfResources);
  // Io still held the pointer from the successful call, so this shows that a failed call clears it
  // and leaves no old map behind to be mistaken for a new one.
  EXPECT_EQ(Io, nullptr);
}

TEST(GcdMapTest, BadConfigurationIsRefused) {
  auto Make = [](auto Edit) {
    GcdConfig C;
    Edit(C);
    // Captures the configuration by value because the local one is gone when the returned function
    // runs; building the Gcd inside that function is what may throw.
    return [C] { Gcd G(C); };
  };
  EXPECT_THROW(Make([](GcdConfig &C) { C.MemoryWidth = 64; })(), std::invalid_argument);
  EXPECT_THROW(Make([](GcdConfig &C) { C.IoWidth = 0; })(), std::invalid_argument);
  // With the default width the last valid address is (1 << 40) - 1, so even one byte at this base
  // lies outside.
  EXPECT_THROW(Make([](GcdConfig &C) { C.InitialMemory = {{uint64_t{1} << 40, 1, {}}}; })(), std::invalid_argument);
  EXPECT_THROW(Make([](GcdConfig &C) { C.InitialMemory = {{0, 0, {}}}; })(), std::invalid_argument);
  EXPECT_THROW(Make([](GcdConfig &C) {
                 C.InitialIo = {{0, 1, {static_cast<EFI_GCD_IO_TYPE>(3), nullptr, nullptr}}};
               })(),
               std::invalid_argument);
  GcdConfig Wide;
  Wide.MemoryWidth = 48;
  Wide.IoWidth = 20;
  Gcd G(Wide);
  EXPECT_EQ(G.Memory().Limit(), uint64_t{1} << 48);
  EXPECT_EQ(G.Io().Limit(), uint64_t{1} << 20);
}

}  // namespace
