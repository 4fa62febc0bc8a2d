// The shipped image on all three engines: ovmf-q35.json and variants of it
// that reach the main paths run on the host build, in the emulator and on
// OVMF in QEMU; every section the OVMF engine fills equals the emulator's,
// addresses aside, the calls the image made on OVMF are the emulator's call by
// call (TraceComparison.h), and the host build ends as the emulator does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "QemuAvailable.h"
#include "RunProgram.h"
#include "EngineRuns.h"
#include "TraceComparison.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;
using dwtest::Dxesim;
using dwtest::EngineRun;
using dwtest::ExpectFilledEqual;

struct Variant {
  const char *Name;
  std::function<void(Json &)> Edit;
};

void PrintTo(const Variant &V, std::ostream *Out) { *Out << V.Name; }

// What the driver needs and QEMU's q35 lacks: the configuration window
// enabled, and an SMM communication protocol (the harness stands in for it).
void EnableConfigurationWindow(Json &S) {
  S["processor"]["msrs"]["0xC0010058"] = "0xE0000021";
  S["services"]["smm_communication"] = true;
}

void AddWindowSource(Json &S) {
  S["hobs"].push_back({{"type", "heap_buffer"}, {"handle", "0xA029"}, {"lifetime", 8},
                       {"window_source", {{"records", {{{"index", 7}, {"base", "0xFD800000"}, {"length", "0x800000"}}}}}}});
}

const Variant kVariants[] = {
    {"Q35AsQemuAnswers", [](Json &) {}},
    {"TablePathWithAWindowSource", [](Json &S) {
       EnableConfigurationWindow(S);
       AddWindowSource(S);
     }},
    {"RegisterPath", [](Json &S) {
       EnableConfigurationWindow(S);
       S["processor"]["cpuid_80000001"]["eax"] = "0x00660F00";
       S["processor"]["cpuid_80000001"]["ebx"] = "0x20000000";
       S["device_registers"] = {{"0x13B102E0", "0xFE812345"}};
     }},
    {"TwoImages", [](Json &S) {
       EnableConfigurationWindow(S);
       AddWindowSource(S);
       S["timeline"] = Json::parse(R"([{"install": "ready_to_lock"}, {"load": "driver"}, {"load": "s3_library_only"},
                                      {"signal": "ready_to_boot"}])");
     }},
    {"ReadyToBootTwice", [](Json &S) {
       EnableConfigurationWindow(S);
       AddWindowSource(S);
       S["timeline"] = Json::parse(R"([{"install": "ready_to_lock"}, {"load": "driver"}, {"signal": "ready_to_boot", "count": 2}])");
     }},
    {"StopAnswered", [](Json &S) { S["processor"]["halt_answer"] = "0x1"; }},
};

// The variant of ovmf-q35.json, its file names anchored to the fixtures.
fs::path WriteVariant(const Variant &V, const fs::path &Dir) {
  fs::create_directories(Dir);
  Json Scenario = dwtest::Anchored(dwtest::Read(fs::path(DXESIM_SCENARIO_DIR) / "ovmf-q35.json"));
  V.Edit(Scenario);
  const fs::path File = Dir / "scenario.json";
  std::ofstream(File) << Scenario.dump(2);
  return File;
}

void SkipOrFailWithoutQemu() {
  ovmf::QemuOptions Needs;
  Needs.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Needs);
}

class QemuThreeEngines : public testing::TestWithParam<Variant> {};

TEST_P(QemuThreeEngines, OvmfFillsWhatTheEmulatorReports) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Dir(std::string("dwdxe-three-") + GetParam().Name);
  const fs::path File = WriteVariant(GetParam(), Dir.Path());

  const EngineRun Image = Dxesim(File, "image", true), Host = Dxesim(File, "host"), Ovmf = Dxesim(File, "ovmf", true);
  ASSERT_FALSE(Image.Report.is_discarded()) << Image.Errors;
  ASSERT_FALSE(Ovmf.Report.is_discarded()) << Ovmf.Errors;
  ASSERT_FALSE(Host.Report.is_discarded()) << Host.Errors;
  EXPECT_EQ(Ovmf.Status, Image.Status) << Ovmf.Errors;
  EXPECT_EQ(Host.Status, Image.Status) << Host.Errors;
  EXPECT_EQ(Host.Report["outcome"], Image.Report["outcome"]);
  EXPECT_TRUE(Ovmf.Report["engine"]["problems"].empty()) << Ovmf.Report["engine"]["problems"].dump(2);
  dwtest::ExpectSameBoot(Ovmf.Report, Image.Report, "OVMF_CODE_4M.fd");
}

INSTANTIATE_TEST_SUITE_P(Variants, QemuThreeEngines, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant> &I) { return std::string(I.param.Name); });

// Without any value supplied, the image on QEMU's own processor reads MSR
// 0xC0010058 as QEMU answers it (0: MMIO configuration disabled) and stops
// with 0xA0876, as it should on such a machine.
TEST(QemuProcessor, TheImageStopsWhereMmioConfigurationIsDisabled) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Dir("dwdxe-qemu-processor");
  // One display step, shown at the pace of QEMU's own time-stamp counter, ends the boot.
  const fs::path File = WriteVariant({"", [](Json &S) { S["processor"]["display_step_limit"] = 1; }}, Dir.Path());
  const dwtest::ProgramRun Ran =
      dwtest::RunProgram({DXESIM_PATH, "boot", File.string(), "--json", "--engine", "ovmf", "--qemu-processor"});
  EXPECT_EQ(Ran.Status, 3) << Ran.Err;
  const Json Report = Json::parse(Ran.Out, nullptr, false);
  ASSERT_FALSE(Report.is_discarded()) << Ran.Err;
  EXPECT_EQ(Report["outcome"]["stop_code"], "0x000A0876");
  EXPECT_FALSE(Report.contains("path"));  // the scenario's signature was not the processor's
  EXPECT_EQ(Report["post_codes"][1]["value"], "0x000A0876");
}

}  // namespace
