// ReserveMmioWindows against the simulated GCD: the add/allocate loop, the
// uncached walk, the attribute step with its fallback, and the status rules.
// The routine runs from the driver's static library with the window table set
// by each case, calling the platform's DXE services as the image would.
// Host engine only: each case sets the window table directly, which a loaded
// image's module data does not allow; the whole-boot suites run the routine
// in the image on both engines.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ContractValues.h"
#include "DeviceWindowPkg/DeviceWindowDxe/DeviceWindow.h"
#include "engines/host/HostEngine.h"
#include "sim/Platform.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using sim::GcdMemoryFields;

const EFI_HANDLE kImage = reinterpret_cast<EFI_HANDLE>(0x51000);
const EFI_HANDLE kOtherImage = reinterpret_cast<EFI_HANDLE>(0x52000);
constexpr uint64_t kRuntime = 0x8000000000000000ull, kUc = 0x1;  // EFI_MEMORY_RUNTIME, EFI_MEMORY_UC
using dwtest::kGcdMmio;
using dwtest::kRtUc;
constexpr auto kGcdNonExistent = static_cast<EFI_GCD_MEMORY_TYPE>(0), kGcdReserved = static_cast<EFI_GCD_MEMORY_TYPE>(1);
constexpr auto kGcdIo = static_cast<EFI_GCD_IO_TYPE>(2);
constexpr auto kGcdAllocateAddress = static_cast<EFI_GCD_ALLOCATE_TYPE>(2);
constexpr uint64_t kRtWb = 0x8000000000000008ull;  // EFI_MEMORY_RUNTIME | EFI_MEMORY_WB
constexpr uint64_t kStoredMmioCaps = 0xC00000000000100Dull;
constexpr uint64_t kIoEntry = 0xFFFFFFFFFFFFFFFFull;

MmioWindowEntry Window(uint64_t Base, uint64_t Length, uint64_t Attributes = kRtUc, uint64_t Type = 3) {
  return {Base, Length, Type, Attributes};
}

// A call's arguments, for comparing the order and values of service calls.
struct Call {
  uint64_t Base, Length, Attributes;
  bool operator==(const Call &) const = default;
};
std::ostream &operator<<(std::ostream &Out, const Call &C) {
  return Out << std::hex << "{0x" << C.Base << ", 0x" << C.Length << ", 0x" << C.Attributes << "}";
}

class ReserveMmioWindowsTest : public ::testing::Test {
 protected:
  void Boot(sim::PlatformConfig Config = {}) {
    P = std::make_unique<sim::Platform>(std::move(Config), host::HostEngineFactory());
    mDeviceWindowSystemTable = P->SystemTable();
    mReserveDxeServices = nullptr;
  }
  void TearDown() override {
    mDeviceWindowSystemTable = nullptr;
    mReserveDxeServices = nullptr;
    P.reset();
  }
  static void SetTable(std::vector<MmioWindowEntry> Entries) {
    mMmioWindowTable[0] = Window(0, 0);
    mMmioWindowTable[1] = Window(0, 0);
    for (size_t I = 0; I < Entries.size(); I++) mMmioWindowTable[I] = Entries[I];
    mMmioWindowCount = Entries.size();
  }
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR Memory(uint64_t Address) {
    EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
    EXPECT_EQ(P->GetGcd().GetMemorySpaceDescriptor(Address, &D), status::kSuccess);
    return D;
  }
  std::vector<Call> AttributeCalls() const {
    std::vector<Call> Calls;
    for (const auto &R : P->Log().CallsTo("SetMemorySpaceAttributes")) Calls.push_back({R.Args[0], R.Args[1], R.Args[2]});
    return Calls;
  }
  size_t Count(const char *Service) const { return P->Log().CountOf(Service); }
  void ExpectOwnedUncachedMmio(uint64_t Base, uint64_t Length) {
    const auto D = Memory(Base);
    EXPECT_EQ(D.BaseAddress, Base);
    EXPECT_EQ(D.Length, Length);
    EXPECT_EQ(D.GcdMemoryType, kGcdMmio);
    EXPECT_EQ(D.Capabilities, kStoredMmioCaps);
    EXPECT_EQ(D.Attributes, kRtUc);
    EXPECT_EQ(D.ImageHandle, kImage);
  }

  std::unique_ptr<sim::Platform> P;
};

TEST_F(ReserveMmioWindowsTest, OneLiveEntryIsReservedAlone) {
  Boot();
  SetTable({Window(0xFD800000, 0x800000), Window(0xFE800000, 0x100000)});
  mMmioWindowCount = 1;
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  ExpectOwnedUncachedMmio(0xFD800000, 0x800000);
  EXPECT_EQ(Memory(0xFE800000).GcdMemoryType, kGcdNonExistent) << "entry 1 touched";
  EXPECT_EQ(Count("AddMemorySpace"), 1u);
  EXPECT_EQ(Count("AllocateMemorySpace"), 1u);
  EXPECT_EQ(AttributeCalls(), (std::vector<Call>{{0xFD800000, 0x800000, kUc},  // the walk
                                                 {0xFD800000, 0x800000, kRtUc}}));
  const auto Allocate = P->Log().CallsTo("AllocateMemorySpace")[0].Args;
  EXPECT_EQ(Allocate[0], uint64_t{kGcdAllocateAddress});
  EXPECT_EQ(Allocate[2], 0u) << "alignment";
  EXPECT_EQ(Allocate[5], reinterpret_cast<uint64_t>(kImage));
  EXPECT_EQ(Allocate[6], 0u) << "device handle";
}

TEST_F(ReserveMmioWindowsTest, WalkCoversTheGapBetweenWindows) {
  // Between window A's end and window B: one MMIO range without UC and one
  // that already has it.
  sim::PlatformConfig C;
  C.Gcd.InitialMemory = {
      {0xFE000000, 0x400000, {kRtUc, 0, kGcdMmio, kOtherImage, nullptr}},
      {0xFE400000, 0x400000, {kRtUc, kUc, kGcdMmio, kOtherImage, nullptr}},
  };
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000), Window(0xFE800000, 0x100000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EXPECT_EQ(AttributeCalls(), (std::vector<Call>{{0xFD800000, 0x800000, kUc},
                                                 {0xFE000000, 0x400000, kUc},
                                                 {0xFE800000, 0x100000, kUc},
                                                 {0xFD800000, 0x800000, kRtUc},
                                                 {0xFE800000, 0x100000, kRtUc}}));
  EXPECT_EQ(Memory(0xFE000000).Attributes, kUc) << "gap made uncached";
  ExpectOwnedUncachedMmio(0xFD800000, 0x800000);
  ExpectOwnedUncachedMmio(0xFE800000, 0x100000);
}

TEST_F(ReserveMmioWindowsTest, UnalignedBaseWalksFromThePageButAddsAndSetsTheExactBase) {
  Boot();
  SetTable({Window(0xFD800100, 0x7FFF00)});
  // Attributes on a range that is not page-aligned are refused by the core
  // (the CPU protocol sets whole pages), and the fallback asks for the same.
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kInvalidParameter);
  EXPECT_EQ(P->Log().CallsTo("AddMemorySpace")[0].Args[1], 0xFD800100u);
  EXPECT_EQ(P->Log().CallsTo("AllocateMemorySpace")[0].Args[3], 0x7FFF00u);
  EXPECT_EQ(mMmioWindowTable[0].Base, 0xFD800100u);
  EXPECT_EQ(AttributeCalls(), (std::vector<Call>{{0xFD800000, 0x100, kUc},  // NonExistent: refused
                                                 {0xFD800100, 0x7FFF00, kUc},
                                                 {0xFD800100, 0x7FFF00, kRtUc},
                                                 {0xFD800100, 0x7FFF00, kRtUc}}));
  EXPECT_EQ(Memory(0xFD800100).Attributes, 0u);
  EXPECT_EQ(Memory(0xFD800100).ImageHandle, kImage);
}

TEST_F(ReserveMmioWindowsTest, WindowOwnedByAnotherImageIsNotAllocatedButGetsItsAttributes) {
  sim::PlatformConfig C;
  C.Gcd.InitialMemory = {{0xFD800000, 0x800000, {kStoredMmioCaps, 0, kGcdMmio, kOtherImage, nullptr}}};
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EXPECT_EQ(P->Log().CallsTo("AddMemorySpace")[0].Result, status::kAccessDenied);
  EXPECT_EQ(Count("AllocateMemorySpace"), 0u);
  const auto D = Memory(0xFD800000);
  EXPECT_EQ(D.ImageHandle, kOtherImage);
  EXPECT_EQ(D.Attributes, kRtUc);
}

TEST_F(ReserveMmioWindowsTest, ReservedWindowAdoptsTypeOne) {
  sim::PlatformConfig C;
  C.Gcd.InitialMemory = {{0xFD800000, 0x800000, {kStoredMmioCaps, 0, kGcdReserved, nullptr, nullptr}}};
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EXPECT_EQ(mMmioWindowTable[0].GcdType, 1u);
  EXPECT_EQ(P->Log().CallsTo("AllocateMemorySpace")[0].Args[1], 1u);
  const auto D = Memory(0xFD800000);
  EXPECT_EQ(D.GcdMemoryType, kGcdReserved);
  EXPECT_EQ(D.ImageHandle, kImage);
  EXPECT_EQ(D.Attributes, kRtUc);
}

TEST_F(ReserveMmioWindowsTest, EntryWithoutUncachedMeansNoWalkAndAFallbackWithoutUc) {
  // The CPU refuses WB alone (as the running firmware does); window A's first
  // attribute call is made to fail too.
  Boot();
  P->Failures().Fail("SetMemorySpaceAttributes", 1, status::kDeviceError);
  SetTable({Window(0xFD800000, 0x800000), Window(0xFE800000, 0x100000, kRtWb)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EXPECT_EQ(AttributeCalls(), (std::vector<Call>{{0xFD800000, 0x800000, kRtUc},
                                                 {0xFD800000, 0x800000, kRuntime},
                                                 {0xFE800000, 0x100000, kRtWb},
                                                 {0xFE800000, 0x100000, kRuntime}}));
  EXPECT_EQ(P->Log().CallsTo("SetMemorySpaceAttributes")[2].Result, status::kOutOfResources);
}

TEST_F(ReserveMmioWindowsTest, AbsentCpuProtocolReachesTheFallbackWithTheSameAttributes) {
  sim::PlatformConfig C;
  C.Gcd.CpuArchPresent = false;
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kNotAvailableYet);
  EXPECT_EQ(
      AttributeCalls(),
      (std::vector<Call>{{0xFD800000, 0x800000, kUc}, {0xFD800000, 0x800000, kRtUc}, {0xFD800000, 0x800000, kRtUc}}));
  EXPECT_EQ(Memory(0xFD800000).ImageHandle, kImage);
}

TEST_F(ReserveMmioWindowsTest, SecondAllocationFailingStopsBeforeAnyAttribute) {
  // Window B starts in NonExistent space (so it adopts type 0) and runs into
  // a reserved range: its allocation is refused.
  sim::PlatformConfig C;
  C.Gcd.InitialMemory = {{0xFE100000, 0x100000, {0, 0, kGcdReserved, nullptr, nullptr}}};
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000), Window(0xFE000000, 0x200000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kNotFound);
  EXPECT_EQ(Count("AllocateMemorySpace"), 2u);
  EXPECT_EQ(Memory(0xFD800000).ImageHandle, kImage);
  EXPECT_EQ(Memory(0xFE000000).ImageHandle, nullptr);
  EXPECT_EQ(Count("SetMemorySpaceAttributes"), 0u);
}

TEST_F(ReserveMmioWindowsTest, FailedDescriptorQueryEndsTheReservation) {
  Boot();
  P->Failures().Fail("GetMemorySpaceDescriptor", 1, status::kDeviceError);
  SetTable({Window(0xFD800000, 0x800000), Window(0xFE800000, 0x100000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kDeviceError);
  EXPECT_EQ(Count("AddMemorySpace"), 1u);
  EXPECT_EQ(Count("AllocateMemorySpace"), 0u);
  EXPECT_EQ(Count("SetMemorySpaceAttributes"), 0u);
  EXPECT_EQ(mMmioWindowTable[0].GcdType, 3u);
}

TEST_F(ReserveMmioWindowsTest, IoSpaceEntryUsesTheIoMapAndNoAttributes) {
  Boot();
  SetTable({Window(0x1000, 0x100, kIoEntry, kGcdIo)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EFI_GCD_IO_SPACE_DESCRIPTOR D{};
  ASSERT_EQ(P->GetGcd().GetIoSpaceDescriptor(0x1000, &D), status::kSuccess);
  EXPECT_EQ(D.GcdIoType, kGcdIo);
  EXPECT_EQ(D.ImageHandle, kImage);
  EXPECT_EQ(Count("AddMemorySpace") + Count("GetMemorySpaceDescriptor") + Count("SetMemorySpaceAttributes"), 0u);
}

// The I/O-space entry follows the memory entries' sequence: an I/O range an
// image owns is not allocated again, a range of another type is allocated
// under the type the map gives it, and a failed descriptor query ends the
// reservation before any allocation.
TEST_F(ReserveMmioWindowsTest, IoSpaceEntryTakesTheMapAsTheMemoryEntriesDo) {
  constexpr uint64_t kIo = 2, kReserved = 1;  // EfiGcdIoTypeIo, EfiGcdIoTypeReserved
  auto Range = [](uint64_t Type, EFI_HANDLE Owner) {
    return std::vector<sim::GcdInitialIoRange>{{0x1000, 0x100, {static_cast<EFI_GCD_IO_TYPE>(Type), Owner, nullptr}}};
  };
  struct Case {
    const char *Name;
    std::vector<sim::GcdInitialIoRange> Initial;
    bool FailQuery;
    uint64_t Status;     // EFI_STATUS
    size_t Allocations;  // AllocateIoSpace calls
    uint64_t Type;       // the entry's GcdType afterwards
    EFI_HANDLE Owner;    // of the range afterwards
  } Cases[] = {
      {"owned by another image", Range(kIo, kOtherImage), false, 0, 0, kIo, kOtherImage},
      {"reserved: the entry takes type 1", Range(kReserved, nullptr), false, 0, 1, kReserved, kImage},
      {"descriptor query fails", {}, true, 0x8000000000000007ull, 0, kIo, nullptr},  // EFI_DEVICE_ERROR
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::PlatformConfig Config;
    Config.Gcd.InitialIo = C.Initial;
    Boot(Config);
    if (C.FailQuery) P->Failures().Fail("GetIoSpaceDescriptor", 1, 0x8000000000000007ull);
    SetTable({Window(0x1000, 0x100, kIoEntry, kIo)});
    EXPECT_EQ(ReserveMmioWindows(kImage), C.Status);
    EXPECT_EQ(Count("AllocateIoSpace"), C.Allocations);
    EXPECT_EQ(mMmioWindowTable[0].GcdType, C.Type);
    EFI_GCD_IO_SPACE_DESCRIPTOR D{};
    ASSERT_EQ(P->GetGcd().GetIoSpaceDescriptor(0x1000, &D), 0u);
    EXPECT_EQ(D.ImageHandle, C.Owner);
    EXPECT_EQ(Count("SetMemorySpaceAttributes"), 0u);
    TearDown();
  }
}

TEST_F(ReserveMmioWindowsTest, MissingTablesAreReportedBeforeAnyGcdCall) {
  Boot();
  SetTable({Window(0xFD800000, 0x800000)});
  mDeviceWindowSystemTable = nullptr;
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kInvalidParameter);
  EXPECT_TRUE(P->Log().Calls().empty());
  TearDown();

  sim::PlatformConfig C;
  C.DxeServicesTable = false;
  Boot(C);
  SetTable({Window(0xFD800000, 0x800000)});
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kNotAvailableYet);
  EXPECT_TRUE(P->Log().Calls().empty());
  EXPECT_EQ(mReserveDxeServices, nullptr);
}

TEST_F(ReserveMmioWindowsTest, DxeServicesAreLookedUpOnce) {
  Boot();
  SetTable({Window(0xFD800000, 0x800000)});
  ASSERT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  DXE_SERVICES *Found = mReserveDxeServices;
  ASSERT_NE(Found, nullptr);
  // Another table now stands under the GUID, whose AddMemorySpace slot leads
  // to a different service: a second lookup would be seen in the call log.
  auto *Other = sim::Arena::At<DXE_SERVICES>(P->GetArena().CarvePlatform(sizeof(DXE_SERVICES), 16));
  *Other = *Found;
  Other->AddMemorySpace = reinterpret_cast<decltype(Other->AddMemorySpace)>(Found->SetMemorySpaceCapabilities);
  const EFI_GUID DxeGuid = binding::kDxeServicesTableGuid;
  ASSERT_EQ(P->GetConfigurationTables().InstallConfigurationTable(&DxeGuid, Other), status::kSuccess);
  EXPECT_EQ(ReserveMmioWindows(kImage), status::kSuccess);
  EXPECT_EQ(mReserveDxeServices, Found);
  EXPECT_EQ(Count("AddMemorySpace"), 2u);
  EXPECT_EQ(Count("SetMemorySpaceCapabilities"), 0u);
  EXPECT_EQ(Count("AllocateMemorySpace"), 1u) << "already owned by this image the second time";
}

}  // namespace
