// The shipped image on all three engines: ovmf-q35.json and variants of it
// that reach the main paths run on the host build, in the emulator and on
// OVMF in QEMU; every section the OVMF engine fills equals the emulator's,
// addresses aside, and the host build ends as the emulator does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "QemuAvailable.h"
#include "EngineRuns.h"
#include "RunProgram.h"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using dwtest::Dxesim;
using dwtest::EngineRun;

struct Variant {
  const char *Name;
  std::function<void(Json &)> Edit;
  // With --dispatch dxe: the step OVMF's dispatcher and boot manager cannot
  // give, which the runner refuses; nullptr: the boot runs.
  const char *RefusedOnDispatch = nullptr;
  // With --dispatch dxe the dispatcher loads the S3-only image first: its
  // depex (the PCD protocol) holds a round before the driver's (the PCD and
  // the CPU architectural protocols).
  bool S3LibraryFirst = false;
};

// Dispatched by OVMF's core, the driver's ready-to-boot notification (at
// TPL_NOTIFY) runs in the boot manager's own signal, before OVMF's boot
// graphics driver installs the BGRT in its notification at TPL_CALLBACK: the
// driver finds QEMU's tables without it, and the emulator boots them so.
void WithoutTheBgrt(Json &Scenario) {
  Json &Tables = Scenario["acpi"]["tables"];
  for (auto It = Tables.begin(); It != Tables.end(); ++It) {
    if (It->value("aml", "").find("bgrt.aml") == std::string::npos) continue;
    Tables.erase(It);
    return;
  }
}

// The variant's timeline in the order OVMF gives it: the dispatcher's loads,
// then the boot manager's ready-to-lock and ready-to-boot. The emulator runs
// it too, for the comparison with --dispatch dxe.
Json FirmwareTimeline(const Json &Timeline, bool S3LibraryFirst) {
  Json Out = Json::array();
  for (const Json &Step : Timeline) {
    if (Step.contains("load")) Out.push_back(Step);
  }
  if (S3LibraryFirst) std::reverse(Out.begin(), Out.end());
  Out.push_back({{"install", "ready_to_lock"}});
  Out.push_back({{"signal", "ready_to_boot"}});
  return Out;
}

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
     },
     nullptr, true},
    {"ReadyToBootTwice", [](Json &S) {
       EnableConfigurationWindow(S);
       AddWindowSource(S);
       S["timeline"] = Json::parse(R"([{"install": "ready_to_lock"}, {"load": "driver"}, {"signal": "ready_to_boot", "count": 2}])");
     },
     "timeline step 3 (signal ready_to_boot)"},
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

using dwtest::SkipOrFailWithoutQemu;

class QemuThreeEngines : public testing::TestWithParam<Variant> {};

// Every section OVMF fills, and the calls call by call (TraceComparison.h).
void ExpectSectionsEqual(const EngineRun &Ovmf, const EngineRun &Image) {
  ASSERT_FALSE(Ovmf.Report.is_discarded()) << Ovmf.Errors;
  EXPECT_EQ(Ovmf.Status, Image.Status) << Ovmf.Errors;
  EXPECT_TRUE(Ovmf.Report["engine"]["problems"].empty()) << Ovmf.Report["engine"]["problems"].dump(2);
  dwtest::ExpectSameBoot(Ovmf.Report, Image.Report, "OVMF_CODE_4M.fd");
}

// Dispatched by OVMF's DXE core from its DXE volume before the boot manager,
// the entry returned before the boot manager's ready-to-lock (so the S3 save
// library's lock notification ran outside it, as on a platform), and
// ready-to-boot signalled once, for our boot option.
void ExpectDispatchedByTheCore(const Json &Report, bool Stopped) {
  const Json &D = Report["engine"]["dispatch"];
  ASSERT_TRUE(D.is_object()) << Report["engine"].dump(2);
  for (const char *File : {"driver", "s3_library_only"}) {
    if (!D.contains(File)) continue;
    SCOPED_TRACE(File);
    EXPECT_EQ(D[File]["dispatched"], true);
    EXPECT_EQ(D[File]["before_boot_manager"], true);
    EXPECT_EQ(D[File]["file_path"], "FvFile(" + D[File]["file"].get<std::string>() + ")");
  }
  EXPECT_EQ(D["driver"]["depex"],
            "PUSH 11B34006-D85B-4D0A-A290-D5A571310EF7 (gPcdProtocolGuid) PUSH 26BACCB1-6F42-11D4-BCE7-0080C73C8881 "
            "(gEfiCpuArchProtocolGuid) AND END");
  if (Stopped) return;
  EXPECT_EQ(D["driver"]["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(D["ready_to_lock"]["after_end_of_dxe"], true);
  EXPECT_FALSE(D["ready_to_lock"]["after_entries"].empty());
  for (const Json &Entry : D["ready_to_lock"]["after_entries"]) EXPECT_EQ(Entry["after"], true) << Entry.dump();
  EXPECT_EQ(D["ready_to_boot"]["signalled_for"].size(), 1u) << D["ready_to_boot"].dump();
  EXPECT_EQ(D["ready_to_boot"]["our_boot_option_started"], true);
  EXPECT_TRUE(D["firmware_steps_outside_the_timeline"].empty()) << D.dump(2);
  EXPECT_EQ(D["same_order_as_timeline"], true) << D["firmware_order"].dump();
}

// One boot per engine serves every check of the variant: the harness's way and
// OVMF's own dispatch each fill what the emulator reports.
TEST_P(QemuThreeEngines, OvmfFillsWhatTheEmulatorReports) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Dir(std::string("dwdxe-three-") + GetParam().Name);
  const fs::path File = WriteVariant(GetParam(), Dir.Path());

  const EngineRun Image = Dxesim(File, "image", {"--trace"}), Host = Dxesim(File, "host"),
                  Ovmf = Dxesim(File, "ovmf", {"--trace"});
  Variant InFirmwareOrder = GetParam();
  InFirmwareOrder.Edit = [&](Json &S) {
    GetParam().Edit(S);
    if (GetParam().RefusedOnDispatch == nullptr) S["timeline"] = FirmwareTimeline(S["timeline"], GetParam().S3LibraryFirst);
    WithoutTheBgrt(S);
  };
  const fs::path DispatchFile = WriteVariant(InFirmwareOrder, Dir.Path() / "dispatch");
  const EngineRun Dispatched = Dxesim(DispatchFile, "ovmf", {"--dispatch", "dxe", "--trace"});
  ASSERT_FALSE(Image.Report.is_discarded()) << Image.Errors;
  ASSERT_FALSE(Host.Report.is_discarded()) << Host.Errors;
  EXPECT_EQ(Host.Status, Image.Status) << Host.Errors;
  EXPECT_EQ(Host.Report["outcome"], Image.Report["outcome"]);
  {
    SCOPED_TRACE("--dispatch harness");
    ExpectSectionsEqual(Ovmf, Image);
  }
  SCOPED_TRACE("--dispatch dxe");
  if (GetParam().RefusedOnDispatch != nullptr) {
    EXPECT_EQ(Dispatched.Status, 2);
    EXPECT_NE(Dispatched.Errors.find(GetParam().RefusedOnDispatch), std::string::npos) << Dispatched.Errors;
    return;
  }
  ExpectSectionsEqual(Dispatched, Dxesim(DispatchFile, "image", {"--trace"}));
  ExpectDispatchedByTheCore(Dispatched.Report, Image.Report["outcome"].contains("stop_code"));
}

INSTANTIATE_TEST_SUITE_P(Variants, QemuThreeEngines, testing::ValuesIn(kVariants),
                         [](const testing::TestParamInfo<Variant> &I) { return std::string(I.param.Name); });

// Without any value supplied, the image on QEMU's own processor reads MSR
// 0xC0010058 as QEMU answers it (0: MMIO configuration disabled) and stops
// with 0xA0876, as it should on such a machine: loaded by the harness, or
// dispatched by OVMF's core (in its entry, before the boot manager, which
// then never runs, nor installs QEMU's ACPI tables).
TEST(QemuProcessor, TheImageStopsWhereMmioConfigurationIsDisabled) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Dir("dwdxe-qemu-processor");
  // One display step, shown at the pace of QEMU's own time-stamp counter, ends the boot.
  const fs::path File = WriteVariant({"", [](Json &S) { S["processor"]["display_step_limit"] = 1; }}, Dir.Path());
  for (const char *Dispatch : {"harness", "dxe"}) {
    SCOPED_TRACE(Dispatch);
    const EngineRun Ran = Dxesim(File, "ovmf", {"--qemu-processor", "--dispatch", Dispatch});
    EXPECT_EQ(Ran.Status, 3) << Ran.Errors;
    const Json &Report = Ran.Report;
    ASSERT_FALSE(Report.is_discarded()) << Ran.Errors;
    EXPECT_EQ(Report["outcome"]["stop_code"], "0x000A0876");
    EXPECT_FALSE(Report.contains("path"));  // the scenario's signature was not the processor's
    EXPECT_EQ(Report["post_codes"][1]["value"], "0x000A0876");
    if (std::string(Dispatch) == "harness") continue;
    const Json &D = Report["engine"]["dispatch"];
    EXPECT_EQ(D["driver"]["dispatched"], true);
    EXPECT_EQ(D["driver"]["before_boot_manager"], true);
    EXPECT_EQ(D["driver"]["entry_status"], "did not return");
    EXPECT_EQ(D["ready_to_lock"]["came"], false);
    EXPECT_EQ(D["ready_to_boot"]["our_boot_option_started"], false);
    EXPECT_FALSE(Report.contains("dsdt"));
  }
}

}  // namespace
