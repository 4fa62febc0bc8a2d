// The report's operating system section: the OS's view (its DSDT, the
// kernel's lines, its memory map) against what the driver published and
// reserved, with every kind of disagreement named.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "dxesim/OsSection.h"
#include "report/ReportText.h"
#include "os/DsdtNameAppend.h"
#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace {

using Bytes = std::vector<uint8_t>;

// QEMU's q35 DSDT with the names appended and set as the driver sets them.
Bytes PublishedDsdt() {
  // Reads the firmware's table and lets the appender build the larger copy. The values written
  // here match those in DriverRecord, so an unchanged pair of OS and driver agrees on all four
  // names.
  std::ifstream In(std::filesystem::path(DWDXE_SOURCE_DIR) / "fixtures/os/ovmf-q35-dsdt.aml", std::ios::binary);
  const Bytes Firmware(std::istreambuf_iterator<char>(In), {});
  const CHAR8 *const Names[] = {"XMWA", "LENA", "XMWB", "LENB"};
  // Forty extra bytes hold four names of ten bytes each: the AML name opcode, four characters, the
  // DWord prefix and a four-byte value.
  Bytes T(Firmware.size() + 40);
  UINTN Length = 0;
  EXPECT_EQ(DsdtNameAppend(Firmware.data(), Firmware.size(), Names, 4, T.data(), T.size(), &Length), status::kSuccess);
  const uint64_t Values[] = {0xFC000000, 0x1000000, 0xFD000000, 0x800000};
  // An ACPI table header is 36 bytes long, so the patcher is given only the AML behind it.
  for (int I = 0; I < 4; I++) PatchAmlNameInteger(T.data() + 36, T.size() - 36, Names[I], Values[I]);
  return T;  // the checksum byte as it was before the names were written
}

// What the driver published (the DSDT's names after the boot) and reserved
// (the GCD windows); nothing else of the record is read.
report::BootRecord DriverRecord() {
  // Same names and values as PublishedDsdt, each with nothing before the boot and a value after
  // it. The first window ends where the second begins (0xFC000000 + 0x1000000 = 0xFD000000), so
  // one memory map entry can cover both.
  report::DsdtTableFacts Dsdt;
  const uint64_t Values[] = {0xFC000000, 0x1000000, 0xFD000000, 0x800000};
  const char *Keys[] = {"XMWA", "LENA", "XMWB", "LENB"};
  for (int I = 0; I < 4; I++) Dsdt.Names.push_back({Keys[I], std::nullopt, report::NameObject{0, "DWordConst", Values[I]}, true});
  const report::NotShown No{"not read by the OS section"};
  return report::BootRecord{
      .Scenario = {}, .Outcome = {report::ending::Completed{}, {}}, .Path = No, .ReadyToBootNotify = No, .Timeline = {},
      .HeapBufferList = No, .WindowTable = No,
      .GcdWindows = std::vector<report::GcdWindowFacts>{{0xFC000000, 0x1000000, {}, {}}, {0xFD000000, 0x800000, {}, {}}},
      .Dsdt = report::DsdtFacts(Dsdt), .S3 = No, .Events = No, .DebugMessages = {}, .PostCodes = {}, .MachineFaults = {},
      .ServiceFaults = No, .Instructions = No, .Trace = No, .RealFirmware = {}, .OperatingSystem = {}, .NotFilled = {}};
}

// Gives a case direct access to the names for editing. The result is dereferenced unchecked, so
// the record must hold a DSDT table, as DriverRecord's does; Windows likewise needs its list
// filled.
std::vector<report::DsdtNameFacts> &Names(report::BootRecord &R) { return (*R.Dsdt.Get())->Names; }
std::vector<report::GcdWindowFacts> &Windows(report::BootRecord &R) { return *R.GcdWindows.Get(); }

// An OS report that agrees with DriverRecord when given the published table. The MMIO entry's end
// is inclusive: 0xFC000000 to 0xFD7FFFFF is 0x1800000 bytes, exactly the two windows together. Of
// the two root bus ranges, only the first overlaps a window.
dwos::OsReport OsView(const Bytes &Dsdt) {
  dwos::OsReport Os;
  Os.Began = Os.Ended = true;
  Os.Kernel = "6.1.0-59-cloud-amd64";
  Os.AcpiLines = {"ACPI: 1 ACPI AML tables successfully acquired and loaded"};
  Os.Dsdt = Dsdt;
  Os.Evaluation = "unavailable: the kernel has no interface that evaluates a named object";
  dwos::EfiMemoryEntry Mmio;
  Mmio.Range = {0xFC000000, 0xFD7FFFFF};
  Mmio.Type = "MMIO";
  Mmio.Attributes = {"RUN", "UC"};
  Mmio.Line = "efi: mem128: [MMIO |RUN| ... |UC] range=[0x00000000fc000000-0x00000000fd7fffff] (24MB)";
  Os.MemoryMap = {Mmio};
  Os.RootBus = {{{0xFC000000, 0xFC0FFFFF}, "root bus resource [mem 0xfc000000-0xfc0fffff window]"},
                {{0xFE000000, 0xFEBFFFFF}, "root bus resource [mem 0xfe000000-0xfebfffff window]"}};
  return Os;
}

// Sets byte 9, the ACPI checksum, so that all bytes sum to zero modulo 256. The old checksum is
// cleared first so it does not enter the sum: if the other bytes sum to 0x1E, the byte becomes
// 0xE2.
Bytes WithChecksum(Bytes T) {
  T[9] = 0;
  uint8_t Sum = 0;
  for (uint8_t B : T) Sum = static_cast<uint8_t>(Sum + B);
  T[9] = static_cast<uint8_t>(0 - Sum);
  return T;
}

// One edit to a pair that agrees, and the exact disagreements it must cause, in order.
struct SectionCase {
  const char *What;
  std::function<void(report::BootRecord &Record, dwos::OsReport &Os)> Change;
  std::vector<std::string> Disagreements;
};

TEST(OsSectionTest, NamesEveryDisagreementBetweenTheOsAndTheDriver) {
  const Bytes Good = WithChecksum(PublishedDsdt());
  // The windows are compared by their full extent. With length 0x900000 the second one would end
  // at 0xFD8FFFFF, past the entry's 0xFD7FFFFF, so it counts as outside although it starts inside.
  const SectionCase kCases[] = {
      {"the OS sees what the driver did", [](report::BootRecord &, dwos::OsReport &) {}, {}},
      {"the driver's stale checksum",
       [](report::BootRecord &, dwos::OsReport &Os) {
         // The names still hold the right values, so only the checksum and the kernel's warning
         // about it are reported.
         Os.Dsdt = PublishedDsdt();
         Os.AcpiLines.push_back("ACPI BIOS Warning (bug): Incorrect checksum in table [DSDT] - 0x6C, should be 0xE2");
       },
       {"the OS's DSDT has an invalid checksum", "the kernel warned about the DSDT's checksum"}},
      {"another value published",
       [](report::BootRecord &R, dwos::OsReport &) { Names(R)[2].After->Value = 0xE0000000; },
       {"XMWB: the OS read 0xFD000000, the driver published 0xE0000000"}},
      {"a window outside the runtime MMIO entry",
       [](report::BootRecord &R, dwos::OsReport &) { Windows(R)[1].Length = 0x900000; },
       {"the window at 0xFD000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map"}},
      {"a boot-services entry does not count",
       [](report::BootRecord &, dwos::OsReport &Os) { Os.MemoryMap[0].Attributes = {"UC"}; },
       {"the window at 0xFC000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map",
        "the window at 0xFD000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map"}},
      {"no DSDT in the OS",
       [](report::BootRecord &, dwos::OsReport &Os) {
         // An unread table gives its own line and then one for each published name, since none of
         // them can be confirmed.
         Os.Dsdt.reset();
         Os.DsdtProblem = "the OS has no /sys/firmware/acpi/tables/DSDT";
       },
       {"the OS's DSDT could not be read: the OS has no /sys/firmware/acpi/tables/DSDT",
        "XMWA: the OS read nothing, the driver published 0xFC000000",
        "LENA: the OS read nothing, the driver published 0x1000000",
        "XMWB: the OS read nothing, the driver published 0xFD000000",
        "LENB: the OS read nothing, the driver published 0x800000"}},
      {"a report cut off", [](report::BootRecord &, dwos::OsReport &Os) { Os.Ended = false; },
       {"the operating system's report was cut off"}},
  };
  for (const SectionCase &Case : kCases) {
    SCOPED_TRACE(Case.What);
    // Both sides are built anew for each case, so one case's edit cannot leak into the next.
    report::BootRecord Record = DriverRecord();
    dwos::OsReport Os = OsView(Good);
    Case.Change(Record, Os);
    // No firmware table is passed, so these cases leave out the byte comparison that the next test
    // makes.
    const report::OsFacts S = dxesim::OsSection(Record, Os, std::nullopt);
    EXPECT_EQ(dxesim::OsDisagreements(S), Case.Disagreements);
    EXPECT_EQ(dxesim::OsAgrees(S), Case.Disagreements.empty());
    EXPECT_NE(report::OsText(S).find(Case.Disagreements.empty() ? "agreement: the OS sees" : "DISAGREES"),
              std::string::npos);
  }
}

TEST(OsSectionTest, ShowsTheMemoryMapAroundEachWindowAndTheRegisterPathsUnreservedWindow) {
  report::BootRecord Record = DriverRecord();
  // With no reserved window left, the published one at 0xFC000000 has to be listed as not
  // reserved, yet this alone is no disagreement.
  Windows(Record).clear();
  // LENA of 0x100000 makes the window 0xFC000000 to 0xFC0FFFFF. The zeros in XMWB and LENB mean no
  // second window, hence the single entry expected below.
  Names(Record)[1].After->Value = 0x100000;
  Names(Record)[2].After->Value = 0;
  Names(Record)[3].After->Value = 0;
  Bytes Dsdt = PublishedDsdt();
  // This array hides the helper function Names from here on, so the record is edited before it.
  const CHAR8 *const Names[] = {"LENA", "XMWB", "LENB"};
  const uint64_t Values[] = {0x100000, 0, 0};
  for (int I = 0; I < 3; I++) PatchAmlNameInteger(Dsdt.data() + 36, Dsdt.size() - 36, Names[I], Values[I]);
  Dsdt = WithChecksum(Dsdt);
  const report::OsFacts Facts = dxesim::OsSection(Record, OsView(Dsdt), Dsdt);
  ASSERT_TRUE(dxesim::OsAgrees(Facts)) << testing::PrintToString(dxesim::OsDisagreements(Facts));
  const auto &S = std::get<report::OsSeenFacts>(Facts);
  EXPECT_EQ(std::get<report::OsDsdtTable>(S.Dsdt).IdenticalToPublished, true);
  Bytes Other = Dsdt;
  // Byte 40 lies behind the header, in the AML. Only the firmware's copy changes; the OS's table
  // keeps its valid checksum, so the difference is the one disagreement.
  Other[40] ^= 1;
  EXPECT_EQ(dxesim::OsDisagreements(dxesim::OsSection(Record, OsView(Dsdt), Other)),
            std::vector<std::string>{"the OS's DSDT differs from the one the firmware handed over"});
  ASSERT_EQ(S.PublishedWindowsNotReserved.size(), 1u);
  EXPECT_EQ(S.PublishedWindowsNotReserved[0].Base, 0xFC000000u);
  EXPECT_EQ(S.PublishedWindowsNotReserved[0].MemoryMap.size(), 1u);
  // The other root bus range starts at 0xFE000000, beyond the window, and must not be listed.
  EXPECT_EQ(S.PublishedWindowsNotReserved[0].RootBus,
            std::vector<std::string>{"root bus resource [mem 0xfc000000-0xfc0fffff window]"});
}

TEST(OsSectionTest, AnOsThatNeverReportedIsSaidSo) {
  // A default report stands for an OS that never began. It must not pass as agreement merely
  // because no disagreement was found.
  const report::OsFacts S = dxesim::OsSection(DriverRecord(), dwos::OsReport{}, std::nullopt);
  EXPECT_TRUE(std::holds_alternative<report::OsUnavailable>(S));
  EXPECT_FALSE(dxesim::OsAgrees(S));
  EXPECT_NE(report::OsText(S).find("no operating system report: the operating system did not reach its /init"),
            std::string::npos);
}

}  // namespace
