// Real firmware against the model beyond the plain boots of ThreeEngineTest.
//
// The fault sweep: the built-in default and table-path.json boot once on OVMF
// with the trace (the image engine boots each as OVMF runs it: AsOvmfRunsIt);
// every distinct call site of the two (the image and the
// offset of the call's return address in it) gets one planned failure: the
// nth call of its service, n being that site's first call. Each boot with its
// failure runs on OVMF, where the harness's wrappers answer it, and on the
// image engine, and the two must end alike: the exit status, every section
// OVMF fills, and the calls call by call (the failing one marked injected).
//
// The firmware matrix: the default scenario on each OVMF build Debian ships,
// against the image engine in the same way.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "EngineRuns.h"
#include "FailureAnswers.h"
#include "QemuAvailable.h"
#include "sim/Services.h"
#include "support/Hex.h"

namespace {

using dwtest::Dxesim;
using dwtest::EngineRun;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using dwtest::SkipOrFailWithoutQemu;

// Boots at once: DWDXE_QEMU_JOBS, else one per core the process may run on
// (at most six).
unsigned QemuJobs() {
  if (const char *Given = std::getenv("DWDXE_QEMU_JOBS")) return std::max(1, std::atoi(Given));
  cpu_set_t Cores;
  const int Count = sched_getaffinity(0, sizeof Cores, &Cores) == 0 ? CPU_COUNT(&Cores) : 1;
  return static_cast<unsigned>(std::clamp(Count, 1, 6));
}

template <class T, class F>
void InParallel(std::vector<T> &Items, F &&Work) {
  std::atomic<size_t> Next{0};
  std::vector<std::thread> Workers;
  for (unsigned Job = 0; Job < QemuJobs(); Job++) {
    Workers.emplace_back([&] {
      for (size_t Index; (Index = Next++) < Items.size();) Work(Items[Index]);
    });
  }
  for (std::thread &W : Workers) W.join();
}

Json DefaultScenario() {
  const dwtest::ProgramRun Ran = dwtest::RunProgram({DXESIM_PATH, "scenario", "--default"});
  return Json::parse(Ran.Out);
}

// A scenario as OVMF runs it, which the report lists as not taken: OVMF's
// boot manager installs ready-to-lock before any boot option runs, so a
// timeline that installs it after the first load gets an install before that
// load (its own step installs it again); the GCD maps and the ACPI tables
// beside the DSDT are OVMF's own (ovmf-q35.json holds them as probed). The
// image engine boots it that way for the comparison.
Json AsOvmfRunsIt(Json Scenario) {
  const Json Q35 = dwtest::Anchored(dwtest::Read(fs::path(DXESIM_SCENARIO_DIR) / "ovmf-q35.json"));
  if (!Scenario.contains("gcd")) Scenario["gcd"] = Q35["gcd"];
  Scenario["acpi"]["tables"] = Q35["acpi"]["tables"];
  Json &Steps = Scenario["timeline"];
  if (!Steps.empty() && Steps.front().value("install", "") != "ready_to_lock") {
    Steps.insert(Steps.begin(), Json{{"install", "ready_to_lock"}});
  }
  return Scenario;
}

// The section that differs by that: the steps in their order.
constexpr char kReordered[] = "timeline";

fs::path Write(const Json &Scenario, const fs::path &File) {
  std::ofstream(File) << Scenario.dump(2);
  return File;
}

// One planned failure at one call site.
struct Site {
  std::string Where, Scenario;  // the site; the scenario it was first seen in
  Json Spec;                    // the scenario with the failure
  std::string Service;
  unsigned Nth = 0;
  EngineRun Ovmf, Image;
};

Json FailureAt(const std::string &Service, unsigned Nth) {
  const std::string Member = Service.substr(Service.find('.') + 1);
  const auto Answer = dwtest::kFailureAnswers.find(Member);
  if (Answer == dwtest::kFailureAnswers.end()) return nullptr;
  Json F{{"service", Service}, {"nth", Nth}};
  F[sim::AnswersStatus(sim::FindService(Service)) ? "status" : "value"] = support::Hex(Answer->second);
  return F;
}

// The first call of every site the trace has not met before.
void AddSites(const std::string &Name, const Json &Scenario, const Json &Trace, std::vector<Site> *Out) {
  std::map<std::string, unsigned> Calls;
  for (const Json &Call : Trace) {
    const std::string Service = Call["call"];
    const unsigned Nth = ++Calls[Service];
    const std::string Where = Call.value("site", "");
    const bool Seen = std::any_of(Out->begin(), Out->end(), [&](const Site &S) { return S.Where == Where; });
    if (Where.empty() || Seen) continue;
    Json Failure = FailureAt(Service, Nth);
    EXPECT_FALSE(Failure.is_null()) << "no failure known for " << Service << ": add what it can return";
    if (Failure.is_null()) continue;
    Json Spec = Scenario;
    Spec["failures"] = Json::array({Failure});
    Out->push_back({Where, Name, Spec, Service, Nth, {}, {}});
  }
}

TEST(QemuFaultSweep, EveryCallSiteFailsOnOvmfAsOnTheEmulator) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
#ifdef DWDXE_SANITIZED_BUILD
  GTEST_SKIP() << "the sweep's boots are QEMU's; the normal build runs it";
#endif
  const support::ScratchDir Dir("dwdxe-ovmf-sweep");
  std::vector<Site> Sites;
  for (const auto &[Name, Scenario] : {std::pair{std::string("default"), DefaultScenario()},
                                       std::pair{std::string("table-path"), dwtest::Anchored(dwtest::Read(fs::path(DXESIM_SCENARIO_DIR) / "table-path.json"))}}) {
    const EngineRun Plain = Dxesim(Write(Scenario, Dir.Path() / (Name + ".json")), "ovmf", {"--trace"});
    ASSERT_EQ(Plain.Status, 0) << Name << ": " << Plain.Errors;
    AddSites(Name, Scenario, Plain.Report["trace"], &Sites);
  }
  ASSERT_GT(Sites.size(), 20u);
  std::atomic<unsigned> Number{0};
  InParallel(Sites, [&](Site &S) {
    const std::string Name = "site" + std::to_string(Number++);
    S.Ovmf = Dxesim(Write(S.Spec, Dir.Path() / (Name + ".json")), "ovmf", {"--trace"});
    S.Image = Dxesim(Write(AsOvmfRunsIt(S.Spec), Dir.Path() / (Name + "-image.json")), "image", {"--trace"});
  });
  for (const Site &S : Sites) {
    SCOPED_TRACE(S.Scenario + ": " + S.Service + " call " + std::to_string(S.Nth) + " at " + S.Where);
    ASSERT_FALSE(S.Ovmf.Report.is_discarded()) << S.Ovmf.Errors;
    ASSERT_FALSE(S.Image.Report.is_discarded()) << S.Image.Errors;
    EXPECT_EQ(S.Ovmf.Status, S.Image.Status) << S.Ovmf.Errors;
    EXPECT_TRUE(S.Ovmf.Report["engine"]["problems"].empty()) << S.Ovmf.Report["engine"]["problems"].dump(2);
    dwtest::ExpectSameBoot(S.Ovmf.Report, S.Image.Report, "OVMF_CODE_4M.fd", {kReordered});
  }
  std::printf("%zu call sites, each failed once on OVMF and on the image engine\n", Sites.size());
}

// The kinds of planned failure the sweep does not make: a pool type's nth
// allocation, the nth call of a value service answering another value, every
// call of a service (nth 0).
TEST(QemuPlannedFailures, EachKindAnswersOnOvmfAsOnTheEmulator) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Dir("dwdxe-ovmf-failures");
  struct Case {
    const char *Name;
    Json Failure;
    EngineRun Ovmf, Image;
  };
  std::vector<Case> Cases = {
      {"the S3 table's runtime pool", {{"pool_type", 6}, {"nth", 2}}, {}, {}},
      {"the table size PCD read as another value", {{"service", "PcdProtocol.Get64"}, {"nth", 3}, {"value", "0x2000"}}, {}, {}},
      {"every debug print", {{"service", "DebugPrint.Print"}, {"nth", 0}, {"status", "EFI_DEVICE_ERROR"}}, {}, {}},
  };
  InParallel(Cases, [&](Case &C) {
    Json Spec = DefaultScenario();
    Spec["failures"] = Json::array({C.Failure});
    const std::string Name = "case" + std::to_string(&C - Cases.data());
    C.Ovmf = Dxesim(Write(Spec, Dir.Path() / (Name + ".json")), "ovmf", {"--trace"});
    C.Image = Dxesim(Write(AsOvmfRunsIt(Spec), Dir.Path() / (Name + "-image.json")), "image", {"--trace"});
  });
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ASSERT_FALSE(C.Ovmf.Report.is_discarded()) << C.Ovmf.Errors;
    EXPECT_EQ(C.Ovmf.Status, C.Image.Status) << C.Ovmf.Errors;
    const Json &Trace = C.Ovmf.Report["trace"];
    EXPECT_TRUE(std::any_of(Trace.begin(), Trace.end(), [](const Json &Call) { return Call.contains("injected"); }) ||
                C.Failure.contains("pool_type"));
    dwtest::ExpectSameBoot(C.Ovmf.Report, C.Image.Report, "OVMF_CODE_4M.fd", {kReordered});
  }
}

struct Build {
  const char *Name, *Code, *Vars;
};

void PrintTo(const Build &B, std::ostream *Out) { *Out << B.Name; }

const Build kBuilds[] = {
    {"Code4M", "/usr/share/OVMF/OVMF_CODE_4M.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"},
    {"Code2M", "/usr/share/OVMF/OVMF_CODE.fd", "/usr/share/OVMF/OVMF_VARS.fd"},
    // With SMM: the runner boots it on q35 with SMM and the secured flash.
    // Its vars are the plain template: OVMF_VARS_4M.ms.fd enrols keys and
    // turns Secure Boot on, and the harness is not signed.
    {"Code4MSecbootSmm", "/usr/share/OVMF/OVMF_CODE_4M.secboot.fd", "/usr/share/OVMF/OVMF_VARS_4M.fd"},
};

class QemuFirmwareMatrix : public testing::TestWithParam<Build> {};

TEST_P(QemuFirmwareMatrix, DefaultScenarioAsOnTheEmulator) {
  SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const Build &B = GetParam();
  if (!fs::is_regular_file(B.Code) || !fs::is_regular_file(B.Vars)) GTEST_SKIP() << B.Code << " is not installed";
  const support::ScratchDir Dir("dwdxe-ovmf-matrix");
  const fs::path File = Write(DefaultScenario(), Dir.Path() / "default.json");
  const EngineRun Ovmf = Dxesim(File, "ovmf", {"--trace", "--firmware", B.Code, "--firmware-vars", B.Vars});
  const EngineRun Image = Dxesim(Write(AsOvmfRunsIt(DefaultScenario()), Dir.Path() / "image.json"), "image", {"--trace"});
  ASSERT_FALSE(Ovmf.Report.is_discarded()) << Ovmf.Errors;
  ASSERT_FALSE(Image.Report.is_discarded()) << Image.Errors;
  EXPECT_EQ(Ovmf.Status, Image.Status) << Ovmf.Errors;
  EXPECT_TRUE(Ovmf.Report["engine"]["problems"].empty()) << Ovmf.Report["engine"]["problems"].dump(2);
  const std::string Firmware = fs::path(B.Code).filename();
  if (!ovmf::NeedsSmm(B.Code)) {
    dwtest::ExpectSameBoot(Ovmf.Report, Image.Report, Firmware, {kReordered});
    return;
  }
  // OVMF's own SMM communication takes the close message: no receiver of
  // ours sees it, and SMM answers it as the differences list says.
  dwtest::ExpectSameBoot(Ovmf.Report, Image.Report, Firmware, {kReordered, "s3/smm_messages", "s3/smm_receipts"});
  const Json &Facts = Ovmf.Report["engine"]["firmware_facts"];
  EXPECT_TRUE(std::any_of(Facts.begin(), Facts.end(), [](const Json &F) {
    return F.get<std::string>().find("its own SMM communication protocol") != std::string::npos;
  })) << Facts.dump(2);
  const Json &Last = Ovmf.Report["trace"].back();
  EXPECT_EQ(Last["call"], "BootServices.FreePool");
  const auto Communicate = std::find_if(Ovmf.Report["trace"].begin(), Ovmf.Report["trace"].end(),
                                        [](const Json &C) { return C["call"] == "SmmCommunication.Communicate"; });
  ASSERT_NE(Communicate, Ovmf.Report["trace"].end());
  EXPECT_EQ((*Communicate)["result"], "EFI_ACCESS_DENIED");
}

INSTANTIATE_TEST_SUITE_P(Builds, QemuFirmwareMatrix, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build> &I) { return std::string(I.param.Name); });

}  // namespace
