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
#include "os/DsdtNameAppend.h"
#include "Library/AmlPatchLib.h"
#include "binding/Status.h"

namespace {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<uint8_t>;

// QEMU's q35 DSDT, which has none of the window names.
Bytes FirmwareDsdt() {
  std::ifstream In(std::filesystem::path(DWDXE_SOURCE_DIR) / "fixtures/os/ovmf-q35-dsdt.aml", std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), {});
}

// QEMU's q35 DSDT with the names appended and set as the driver sets them.
Bytes PublishedDsdt() {
  const Bytes Firmware = FirmwareDsdt();
  const CHAR8 *const Names[] = {"XMWA", "LENA", "XMWB", "LENB"};
  Bytes T(Firmware.size() + 40);
  UINTN Length = 0;
  EXPECT_EQ(DsdtNameAppend(Firmware.data(), Firmware.size(), Names, 4, T.data(), T.size(), &Length), status::kSuccess);
  const uint64_t Values[] = {0xFC000000, 0x1000000, 0xFD000000, 0x800000};
  for (int I = 0; I < 4; I++) PatchAmlNameInteger(T.data() + 36, T.size() - 36, Names[I], Values[I]);
  return T;  // the checksum byte as it was before the names were written
}

Json DriverReport() {
  Json Names = Json::array();
  const char *Values[] = {"0xFC000000", "0x1000000", "0xFD000000", "0x800000"};
  const char *Keys[] = {"XMWA", "LENA", "XMWB", "LENB"};
  for (int I = 0; I < 4; I++) Names.push_back({{"name", Keys[I]}, {"after", {{"value", Values[I]}}}});
  return Json{{"dsdt", {{"names", Names}}},
              {"gcd_windows", Json::array({{{"base", "0xFC000000"}, {"length", "0x1000000"}},
                                           {{"base", "0xFD000000"}, {"length", "0x800000"}}})}};
}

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

Bytes WithChecksum(Bytes T) {
  T[9] = 0;
  uint8_t Sum = 0;
  for (uint8_t B : T) Sum = static_cast<uint8_t>(Sum + B);
  T[9] = static_cast<uint8_t>(0 - Sum);
  return T;
}

struct SectionCase {
  const char *What;
  std::function<void(Json &Report, dwos::OsReport &Os)> Change;
  std::vector<std::string> Disagreements;
};

TEST(OsSectionTest, NamesEveryDisagreementBetweenTheOsAndTheDriver) {
  const Bytes Good = WithChecksum(PublishedDsdt());
  const SectionCase kCases[] = {
      {"the OS sees what the driver did", [](Json &, dwos::OsReport &) {}, {}},
      {"the driver's stale checksum",
       [](Json &, dwos::OsReport &Os) {
         Os.Dsdt = PublishedDsdt();
         Os.AcpiLines.push_back("ACPI BIOS Warning (bug): Incorrect checksum in table [DSDT] - 0x6C, should be 0xE2");
       },
       {"the OS's DSDT has an invalid checksum", "the kernel warned about the DSDT's checksum"}},
      {"another value published",
       [](Json &R, dwos::OsReport &) { R["dsdt"]["names"][2]["after"]["value"] = "0xE0000000"; },
       {"XMWB: the OS read 0xFD000000, the driver published 0xE0000000"}},
      {"a window outside the runtime MMIO entry",
       [](Json &R, dwos::OsReport &) { R["gcd_windows"][1]["length"] = "0x900000"; },
       {"the window at 0xFD000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map"}},
      {"a boot-services entry does not count",
       [](Json &, dwos::OsReport &Os) { Os.MemoryMap[0].Attributes = {"UC"}; },
       {"the window at 0xFC000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map",
        "the window at 0xFD000000 reserved by the driver lies in no runtime MMIO entry of the OS's memory map"}},
      {"no DSDT in the OS",
       [](Json &, dwos::OsReport &Os) {
         Os.Dsdt.reset();
         Os.DsdtProblem = "the OS has no /sys/firmware/acpi/tables/DSDT";
       },
       {"the OS's DSDT could not be read: the OS has no /sys/firmware/acpi/tables/DSDT",
        "XMWA: the OS read nothing, the driver published 0xFC000000",
        "LENA: the OS read nothing, the driver published 0x1000000",
        "XMWB: the OS read nothing, the driver published 0xFD000000",
        "LENB: the OS read nothing, the driver published 0x800000"}},
      {"neither side has the names",
       [](Json &R, dwos::OsReport &Os) {
         for (Json &N : R["dsdt"]["names"]) N.erase("after");
         R["gcd_windows"] = Json::array();
         Os.Dsdt = WithChecksum(FirmwareDsdt());
       },
       {}},
      {"a report cut off", [](Json &, dwos::OsReport &Os) { Os.Ended = false; },
       {"the operating system's report was cut off"}},
  };
  for (const SectionCase &Case : kCases) {
    SCOPED_TRACE(Case.What);
    Json Report = DriverReport();
    dwos::OsReport Os = OsView(Good);
    Case.Change(Report, Os);
    const Json S = dxesim::OsSection(Report, Os, std::nullopt);
    EXPECT_EQ(S["disagreements"], Json(Case.Disagreements));
    EXPECT_EQ(S["agree"], Case.Disagreements.empty());
    EXPECT_NE(dxesim::RenderOsSection(S).find(Case.Disagreements.empty() ? "agreement: the OS sees" : "DISAGREES"),
              std::string::npos);
  }
}

TEST(OsSectionTest, ShowsTheMemoryMapAroundEachWindowAndTheRegisterPathsUnreservedWindow) {
  Json Report = DriverReport();
  Report["gcd_windows"] = Json::array();
  Report["dsdt"]["names"][1]["after"]["value"] = "0x100000";
  Report["dsdt"]["names"][2]["after"]["value"] = "0x0";
  Report["dsdt"]["names"][3]["after"]["value"] = "0x0";
  Bytes Dsdt = PublishedDsdt();
  const CHAR8 *const Names[] = {"LENA", "XMWB", "LENB"};
  const uint64_t Values[] = {0x100000, 0, 0};
  for (int I = 0; I < 3; I++) PatchAmlNameInteger(Dsdt.data() + 36, Dsdt.size() - 36, Names[I], Values[I]);
  Dsdt = WithChecksum(Dsdt);
  const Json S = dxesim::OsSection(Report, OsView(Dsdt), Dsdt);
  EXPECT_TRUE(S["agree"].get<bool>()) << S["disagreements"];
  EXPECT_EQ(S["dsdt"]["identical_to_published"], true);
  Bytes Other = Dsdt;
  Other[40] ^= 1;
  EXPECT_EQ(dxesim::OsSection(Report, OsView(Dsdt), Other)["disagreements"],
            Json::array({"the OS's DSDT differs from the one the firmware handed over"}));
  ASSERT_EQ(S["published_windows_not_reserved"].size(), 1u);
  EXPECT_EQ(S["published_windows_not_reserved"][0]["base"], "0xFC000000");
  EXPECT_EQ(S["published_windows_not_reserved"][0]["memory_map"].size(), 1u);
  EXPECT_EQ(S["published_windows_not_reserved"][0]["root_bus"], Json::array({"root bus resource [mem 0xfc000000-0xfc0fffff window]"}));
}

TEST(OsSectionTest, AnOsThatNeverReportedIsSaidSo) {
  const Json S = dxesim::OsSection(DriverReport(), dwos::OsReport{}, std::nullopt);
  EXPECT_EQ(S["booted"], false);
  EXPECT_EQ(S["agree"], false);
  EXPECT_NE(dxesim::RenderOsSection(S).find("no operating system report: the operating system did not reach its /init"),
            std::string::npos);
}

}  // namespace
