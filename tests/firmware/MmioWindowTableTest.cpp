// The window table and its two sources. Table path: a whole boot with a
// window source buffer (or none); what the driver took from it shows in the
// windows it reserved and in the DSDT after ready-to-boot. Register path: the
// device register read, run in-process against the simulated machine.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "DeviceWindowScenario.h"
#include "EngineParam.h"
#include "hostlib/InProcessDriver.h"
#include "DeviceWindowPkg/DeviceWindowDxe/DeviceWindow.h"
#include "binding/Contract.h"
#include "binding/Status.h"

namespace {

using dwtest::Published;
using dwtest::SourceRecord;
using dwtest::WindowSource;

constexpr SourceRecord kDefaultA = {0xFD800000, 0x800000};

struct TableCase {
  const char *Name;
  std::optional<WindowSource> Source;
  std::vector<SourceRecord> Reserved;  // windows added to the GCD map, in order
  Published Dsdt;
};

WindowSource Records(std::initializer_list<std::pair<size_t, SourceRecord>> Set, uint8_t Enable = 0, uint8_t Select = 0,
                     uint32_t Size = binding::kWindowSourceMinimumSize) {
  WindowSource S;
  for (const auto &[K, R] : Set) S.Records[K] = R;
  S.Enable = Enable;
  S.Select = Select;
  S.Size = Size;
  return S;
}

// Records 3, 6 and 7 have windows; record 5 has a base but no length.
WindowSource Spread(uint8_t Enable, uint8_t Select, uint32_t Size = binding::kWindowSourceMinimumSize) {
  return Records({{3, {0xE0000000, 0x200000}},
                  {5, {0xE8000000, 0}},
                  {6, {0xF0000000, 0x400000}},
                  {7, {0xFC000000, 0x100000}}},
                 Enable, Select, Size);
}

Published Windows(uint64_t A, uint64_t LenA, uint64_t B = 0, uint64_t LenB = 0) { return {A, LenA, B, LenB}; }

struct MmioWindowTableBoot : OnBothEngines {};

TEST_P(MmioWindowTableBoot, TablePathTakesTheWindowsFromTheSourceBuffer) {
  const TableCase Cases[] = {
      {"no source buffer", std::nullopt, {kDefaultA}, Windows(0xFD800000, 0x800000)},
      {"records 2 and 5: the later wins",
       Records({{2, {0xE0000000, 0x100000}}, {5, {0xE4000000, 0x300000}}}),
       {{0xE4000000, 0x300000}},
       Windows(0xE4000000, 0x300000)},
      {"all lengths 0", Records({{1, {0xE0000000, 0}}}), {kDefaultA}, Windows(0xFD800000, 0x800000)},
      {"selector 0x12 is record 6",
       Spread(1, 0x12),
       {{0xFC000000, 0x100000}, {0xF0000000, 0x400000}},
       Windows(0xFC000000, 0x100000, 0xF0000000, 0x400000)},
      {"selector 0x03 is record 3",
       Spread(1, 0x03),
       {{0xFC000000, 0x100000}, {0xE0000000, 0x200000}},
       Windows(0xFC000000, 0x100000, 0xE0000000, 0x200000)},
      {"selector names the window A record",
       Spread(1, 0x13),
       {{0xFC000000, 0x100000}, {0xFC000000, 0x100000}},
       Windows(0xFC000000, 0x100000, 0xFC000000, 0x100000)},
      {"selected record has no length", Spread(1, 0x11), {{0xFC000000, 0x100000}}, Windows(0xFC000000, 0x100000)},
      {"selector given but disabled", Spread(0, 0x12), {{0xFC000000, 0x100000}}, Windows(0xFC000000, 0x100000)},
      {"base 0 with a length counts",
       Records({{1, {0xE0000000, 0x1000}}, {4, {0, 0x100000}}}),
       {{0, 0x100000}},
       Windows(0, 0x100000)},
      {"window B: base 0 with a length counts",
       Records({{7, {0xFC000000, 0x100000}}, {2, {0, 0x200000}}}, 1, 0x02),
       {{0xFC000000, 0x100000}, {0, 0x200000}},
       Windows(0xFC000000, 0x100000, 0, 0x200000)},
      // Malformed buffers: never a read outside the buffer.
      {"buffer one byte short: treated as absent",
       Spread(1, 0x12, binding::kWindowSourceMinimumSize - 1),
       {kDefaultA},
       Windows(0xFD800000, 0x800000)},
      {"empty buffer: treated as absent", Spread(1, 0x12, 0), {kDefaultA}, Windows(0xFD800000, 0x800000)},
      {"selector 0x20 is past the eight records",
       Spread(1, 0x20),
       {{0xFC000000, 0x100000}},
       Windows(0xFC000000, 0x100000)},
      {"selector 0xFF is past the eight records",
       Spread(1, 0xFF),
       {{0xFC000000, 0x100000}},
       Windows(0xFC000000, 0x100000)},
      {"selector 0x06 still names record 6",
       Spread(1, 0x06),
       {{0xFC000000, 0x100000}, {0xF0000000, 0x400000}},
       Windows(0xFC000000, 0x100000, 0xF0000000, 0x400000)},
  };
  for (const TableCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    sim::Platform P({}, Factory());
    if (C.Source) dwtest::InstallWindowSource(P, *C.Source);
    const dwtest::Bytes Aml = dwtest::ReadAml("windows-dword");
    const uint64_t Dsdt = dwtest::InstallDsdt(P, Aml);
    const sim::EntryResult Entry = P.LoadImage();
    ASSERT_TRUE(Entry.Returned);
    EXPECT_EQ(Entry.Status, status::kSuccess);
    EXPECT_EQ(dwtest::AddedWindows(P), C.Reserved);
    P.SignalReadyToBoot();
    EXPECT_EQ(dwtest::ReadWindows(dwtest::TableAt(Dsdt, Aml.size())), C.Dsdt);
  }
}

DWDXE_ON_BOTH_ENGINES(MmioWindowTableBoot);

// --- Register path: the device register read ------------------------------

struct RegisterCase {
  const char *Name;
  uint32_t Eax;        // CPUID 0x80000001 EAX
  uint32_t Register;   // device register address expected in the index write
  uint32_t Data;       // what the register holds
  BOOLEAN Expected;
  uint32_t Base;
};

// Runs the routine linked into the test against the platform (host engine
// only): it is called directly, without a boot around it; the whole boots
// above cover it on the image.
TEST(MmioWindowTableTest, DeviceRegisterReadWritesTheIndexThenReadsTheData) {
  const RegisterCase Cases[] = {
      {"register path processor", 0x00660F00, 0x13B102E0, 0xFD8ABCDE, TRUE, 0xFD800000},
      {"bits 31..20 zero", 0x00660F00, 0x13B102E0, 0x000FFFFF, FALSE, 0},
      {"zero", 0x00660F00, 0x13B102E0, 0, FALSE, 0},
      {"only bit 20", 0x00660F00, 0x13B102E0, 0x00100000, TRUE, 0x00100000},
      {"first block: 0x00870F00", 0x00870F00, 0x13E102E0, 0xE0000000, TRUE, 0xE0000000},
      {"first block: 0x00830F00, low bits ignored", 0x00830F7F, 0x13E102E0, 0xE0000000, TRUE, 0xE0000000},
      {"first block: 0x00A20F00, high nibble ignored", 0xF0A2FF12, 0x13E102E0, 0xE0000000, TRUE, 0xE0000000},
      {"near miss of the first block", 0x00A30F00, 0x13B102E0, 0xE0000000, TRUE, 0xE0000000},
  };
  for (const RegisterCase &C : Cases) {
    SCOPED_TRACE(C.Name);
    InProcessDriver D(dwtest::RegisterPathMachine(C.Eax));
    D.P.GetDeviceRegisters().SetRegister(C.Register, C.Data);
    UINT32 Base = 0x5A5A5A5A;
    EXPECT_EQ(ReadDeviceWindowBase(&Base), C.Expected);
    EXPECT_EQ(Base, C.Base);
    const auto &Accesses = D.P.GetDeviceRegisters().Accesses();
    ASSERT_EQ(Accesses.size(), 2u);
    EXPECT_TRUE(Accesses[0].Write);
    EXPECT_EQ(Accesses[0].Address, sim::kDeviceIndexRegister);
    EXPECT_EQ(Accesses[0].Width, 32u);
    EXPECT_EQ(Accesses[0].Value, C.Register);
    EXPECT_FALSE(Accesses[1].Write);
    EXPECT_EQ(Accesses[1].Address, sim::kDeviceDataRegister);
    EXPECT_EQ(Accesses[1].Width, 32u);
    EXPECT_EQ(Accesses[1].Value, C.Data);
  }
}

}  // namespace
