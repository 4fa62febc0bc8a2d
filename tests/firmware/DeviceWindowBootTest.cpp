// The device windows through a whole boot: the driver is loaded, ready-to-boot
// is signalled, and the DSDT compiled from ASL and the GCD map are read
// afterwards, on both paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "Acpiexec.h"
#include "ContractValues.h"
#include "DeviceWindowScenario.h"
#include "EngineParam.h"
#include "binding/Status.h"

namespace {

using dwtest::Bytes;
using dwtest::Published;

using dwtest::kGcdMmio;
using dwtest::kRtUc;

struct Boot {
  explicit Boot(sim::EngineFactory Factory, sim::PlatformConfig Config = {},
                const Bytes &Table = dwtest::ReadAml("windows-dword"))
      : P(std::move(Config), std::move(Factory)), Original(Table) {}

  // Installs the DSDT, loads the driver and signals ready-to-boot.
  void Run() {
    Dsdt = dwtest::InstallDsdt(P, Original);
    Entry = P.LoadImage();
    ASSERT_TRUE(Entry.Returned);
    ASSERT_EQ(Entry.Status, status::kSuccess);
    // The publication's event is the one created at TPL_NOTIFY (the S3 save
    // library makes its own at TPL_CALLBACK).
    for (const auto &Create : P.Log().CallsTo("CreateEventEx")) {
      if (Create.Args[1] == TPL_NOTIFY) Event = *sim::Arena::At<uint64_t>(Create.Args[5]);
    }
    ASSERT_NE(Event, 0u);
    P.SignalReadyToBoot();
  }
  Bytes Table() const { return dwtest::TableAt(Dsdt, Original.size()); }
  Published Windows() const { return dwtest::ReadWindows(Table()); }
  // The notification closed the event it was given, exactly once.
  void ExpectEventClosed() {
    size_t Closed = 0;
    for (const auto &Close : P.Log().CallsTo("CloseEvent")) {
      if (Close.Args[0] != Event) continue;
      Closed++;
      EXPECT_EQ(Close.Result, status::kSuccess);
    }
    EXPECT_EQ(Closed, 1u);
  }

  sim::Platform P;
  Bytes Original;
  uint64_t Dsdt = 0;
  uint64_t Event = 0;
  sim::EntryResult Entry;
};

// The table with the DWORD value of `Name (NAME, value)` replaced.
Bytes WithDword(Bytes Table, const char *Name, uint32_t Value) {
  const std::string Pattern = std::string("\x08") + Name + "\x0C";
  const auto At = std::search(Table.begin(), Table.end(), Pattern.begin(), Pattern.end());
  EXPECT_NE(At, Table.end()) << Name;
  if (At != Table.end()) std::memcpy(&*(At + Pattern.size()), &Value, sizeof(Value));
  return Table;
}

// The 8-bit sum of a table's bytes: zero for a table with a valid checksum.
uint8_t TableSum(const Bytes &Table) {
  uint8_t Sum = 0;
  for (uint8_t Byte : Table) Sum = static_cast<uint8_t>(Sum + Byte);
  return Sum;
}

// The table with its checksum byte set again, as the publication leaves it.
Bytes Checksummed(Bytes Table) {
  sim::SetAcpiChecksum(Table);
  return Table;
}

struct DeviceWindowBootTest : OnBothEngines {};

sim::PlatformConfig RegisterPath(uint32_t Data) {
  sim::PlatformConfig C;
  C.Machine = dwtest::RegisterPathMachine();
  C.DeviceRegisters = {{0x13B102E0, Data}};
  return C;
}

TEST_P(DeviceWindowBootTest, RegisterPathWithAZeroBasePublishesNothing) {
  Boot B(Factory(), RegisterPath(0x000FFFFF));
  B.Run();
  EXPECT_EQ(B.Table(), B.Original);
  EXPECT_EQ(B.P.Log().CountOf("GetAcpiTable"), 0u) << "the DSDT is not even looked up";
  EXPECT_EQ(B.P.GetDeviceRegisters().Accesses().size(), 2u);
  B.ExpectEventClosed();
}

TEST_P(DeviceWindowBootTest, RegisterPathPublishesTheRegisterBaseAndOneMegabyte) {
  Boot B(Factory(), RegisterPath(0xFE4ABCDE));
  B.Run();
  EXPECT_EQ(B.Windows(), (Published{0xFE400000, 0x100000, 0, 0}));
  EXPECT_EQ(B.P.Log().CountOf("AddMemorySpace") + B.P.Log().CountOf("AllocateMemorySpace"), 0u)
      << "the register path reserves nothing";
  B.ExpectEventClosed();
}

TEST_P(DeviceWindowBootTest, TablePathPublishesAndReservesTheInitialWindow) {
  Boot B(Factory());
  B.Run();
  EXPECT_EQ(B.Windows(), (Published{0xFD800000, 0x800000, 0, 0}));
  B.ExpectEventClosed();
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
  ASSERT_EQ(B.P.GetGcd().GetMemorySpaceDescriptor(0xFD800000, &D), status::kSuccess);
  EXPECT_EQ(D.BaseAddress, 0xFD800000u);
  EXPECT_EQ(D.Length, 0x800000u);
  EXPECT_EQ(D.GcdMemoryType, kGcdMmio);
  EXPECT_EQ(D.Capabilities, 0xC00000000000100Dull);
  EXPECT_EQ(D.Attributes, kRtUc);
  EXPECT_EQ(reinterpret_cast<uint64_t>(D.ImageHandle), B.Entry.ImageHandle);
}

TEST_P(DeviceWindowBootTest, WindowAbove4GiBPublishesItsLow32Bits) {
  Boot B(Factory());
  dwtest::WindowSource S;
  S.Records[0] = {0x10FE000000ull, 0x200000};
  S.Records[1] = {0x20E0000000ull, 0x100000};
  S.Enable = 1;
  S.Select = 0x01;
  dwtest::InstallWindowSource(B.P, S);
  B.Run();
  EXPECT_EQ(B.Windows(), (Published{0xE0000000, 0x100000, 0xE0000000, 0x100000}));
  EFI_GCD_MEMORY_SPACE_DESCRIPTOR D{};
  ASSERT_EQ(B.P.GetGcd().GetMemorySpaceDescriptor(0x20E0000000ull, &D), status::kSuccess);
  EXPECT_EQ(D.Attributes, kRtUc);
  EXPECT_EQ(reinterpret_cast<uint64_t>(D.ImageHandle), B.Entry.ImageHandle);
}

TEST_P(DeviceWindowBootTest, DsdtWithoutWindowBGetsWindowAOnly) {
  Boot B(Factory(), {}, dwtest::ReadAml("windows-absent"));
  dwtest::WindowSource S;
  S.Records[0] = {0xE0000000, 0x100000};
  dwtest::InstallWindowSource(B.P, S);
  B.Run();
  EXPECT_EQ(B.Windows(), (Published{0xE0000000, 0x100000, std::nullopt, std::nullopt}));
  EXPECT_EQ(B.Table(), Checksummed(WithDword(WithDword(B.Original, "XMWA", 0xE0000000), "LENA", 0x100000)))
      << "a byte other than the two values and the checksum changed";
  B.ExpectEventClosed();
}

// A DSDT too short for any name, and a table at the DSDT's place that is not
// a DSDT: nothing is written, and the event is still closed. Their checksum
// bytes are wrong, so a checksum set without a patch would show.
TEST_P(DeviceWindowBootTest, UnusableTablesStayUnchanged) {
  Bytes Short = sim::BuildAcpiTable("DSDT", 39, 2);
  std::memcpy(&Short[36], "\x08XM", 3);
  Bytes Foreign = dwtest::ReadAml("windows-dword");
  std::memcpy(Foreign.data(), "SSDT", 4);
  for (Bytes *Table : {&Short, &Foreign}) {
    sim::SetAcpiChecksum(*Table);
    (*Table)[9] ^= 0x5A;
  }
  for (const Bytes &Table : {Short, Foreign}) {
    Boot B(Factory(), {}, Table);
    dwtest::WindowSource S;
    S.Records[0] = {0xE0000000, 0x100000};
    dwtest::InstallWindowSource(B.P, S);
    B.Run();
    EXPECT_EQ(B.Table(), B.Original);
    B.ExpectEventClosed();
  }
}

TEST_P(DeviceWindowBootTest, SecondReadyToBootChangesNothing) {
  Boot B(Factory());
  B.Run();
  ASSERT_EQ(B.Windows().Xmwa, 0xFD800000u);
  // Something else rewrites XMWA after the first publication.
  const Bytes Rewritten = WithDword(B.Table(), "XMWA", 0x11111111);
  std::memcpy(sim::Arena::At<uint8_t>(B.Dsdt), Rewritten.data(), Rewritten.size());
  const size_t Calls = B.P.Log().Calls().size();
  B.P.SignalReadyToBoot();
  EXPECT_EQ(B.Table(), Rewritten);
  EXPECT_EQ(B.P.Log().Calls().size(), Calls) << "the driver acted on the second signal";
  B.ExpectEventClosed();
}

// The patched DSDT sums to zero again, also when the platform's checksum was
// wrong before; only the value bytes and the checksum byte differ.
TEST_P(DeviceWindowBootTest, PublicationSetsTheChecksum) {
  Bytes Wrong = dwtest::ReadAml("windows-dword");
  Wrong[9] ^= 0x5A;
  for (const Bytes &Table : {dwtest::ReadAml("windows-dword"), Wrong}) {
    Boot B(Factory(), {}, Table);
    B.Run();
    EXPECT_EQ(B.Windows(), (Published{0xFD800000, 0x800000, 0, 0}));
    EXPECT_EQ(TableSum(B.Table()), 0u);
    EXPECT_EQ(B.Table(), Checksummed(WithDword(WithDword(B.Original, "XMWB", 0), "LENB", 0)));
  }
}

struct OracleCase {
  const char *What;
  sim::PlatformConfig Config;
  std::optional<dwtest::WindowSource> Source;
  Published Windows;
};

std::vector<OracleCase> OracleCases() {
  dwtest::WindowSource Two;
  Two.Records[0] = {0xD0000000, 0x1000000};  // window B, the selected record
  Two.Records[2] = {0xE0000000, 0x400000};   // window A, the highest record with a length
  Two.Enable = 1;
  Two.Select = 0x00;
  return {{"table path, two windows", {}, Two, {0xE0000000, 0x400000, 0xD0000000, 0x1000000}},
          {"table path, initial window", {}, std::nullopt, {0xFD800000, 0x800000, 0, 0}},
          {"register path", RegisterPath(0xFE4ABCDE), std::nullopt, {0xFE400000, 0x100000, 0, 0}}};
}

const std::vector<std::string> kWindowPaths = {"\\_SB.XMWA", "\\_SB.LENA", "\\_SB.XMWB", "\\_SB.LENB"};

// ACPICA's interpreter loads the DSDT a boot leaves behind without a word and
// finds the windows in it; with the checksum byte the platform shipped, it
// refuses the same table.
TEST_P(DeviceWindowBootTest, TheInterpreterLoadsThePublishedDsdt) {
  if (!dwtest::AcpiexecAvailable()) GTEST_SKIP() << "acpiexec is not installed";
  for (const OracleCase &Case : OracleCases()) {
    SCOPED_TRACE(Case.What);
    Boot B(Factory(), Case.Config);
    if (Case.Source) dwtest::InstallWindowSource(B.P, *Case.Source);
    B.Run();
    const dwtest::AcpiexecRun Loaded = dwtest::RunAcpiexec(B.Table(), kWindowPaths);
    EXPECT_TRUE(Loaded.Complaints.empty()) << Loaded.Output;
    const std::map<std::string, uint64_t> Expected = {{"\\_SB.XMWA", *Case.Windows.Xmwa},
                                                      {"\\_SB.LENA", *Case.Windows.Lena},
                                                      {"\\_SB.XMWB", *Case.Windows.Xmwb},
                                                      {"\\_SB.LENB", *Case.Windows.Lenb}};
    EXPECT_EQ(Loaded.Integers, Expected) << Loaded.Output;

    Bytes Unchecked = B.Table();
    Unchecked[9] = B.Original[9];
    const dwtest::AcpiexecRun Refused = dwtest::RunAcpiexec(Unchecked, kWindowPaths);
    EXPECT_NE(Refused.Output.find("Incorrect checksum in table [DSDT]"), std::string::npos) << Refused.Output;
    EXPECT_TRUE(Refused.Integers.empty()) << Refused.Output;
  }
}

DWDXE_ON_BOTH_ENGINES(DeviceWindowBootTest);

}  // namespace
