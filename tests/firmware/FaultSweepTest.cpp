// Every platform call of a boot failed in turn. For each fixture scenario, a
// boot without failures gives the trace; then for every call in it the boot
// runs again with that call failing, with a status that call can return, on
// both engines, with the halt answered and not. Each boot must end with a
// report and give the outcome the driver's failure tables give for the call
// that failed (the stop code, the entry status), hand the S3 table off at
// most once, record no misuse against the driver, and look the same on both
// engines. Under the sanitizer build any use after free or overflow ends the
// test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FailureAnswers.h"
#include "KelS3Lib.h"
#include "Report.h"
#include "Scenario.h"
#include "ScenarioApply.h"
#include "Timeline.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "sim/GuidUtil.h"
#include "support/Hex.h"
#include "binding/Contract.h"
#include "binding/Guids.h"
#include "binding/Status.h"

namespace {

using support::Hex;

namespace fs = std::filesystem;


// A call site as the driver's failure tables tell them apart: the service,
// and where one service serves several steps, what tells them apart.
std::string SiteOf(const sim::CallRecord &Call) {
  const std::string Name(sim::GetServiceInfo(Call.Id).Name);
  if (Name == "AllocatePool") {
    if (Call.Args[0] == EfiRuntimeServicesData && Call.Args[1] == sizeof(KelS3LibPrivateData)) return "S3 record pool";
    if (Call.Args[0] == EfiRuntimeServicesData && Call.Args[1] >= binding::kS3TableDefaultSize + 4)
      return "S3 table pool";
    return Call.Args[0] == EfiRuntimeServicesData ? "runtime heap buffer pool" : "boot heap buffer pool";
  }
  if (Name == "CreateEventEx") return Call.Args[1] == TPL_NOTIFY ? "ready-to-boot event" : "CloseTable event";
  if (Name == "Get64" && Call.Args[0] == binding::kPcdKelS3SaveSmmCommBufferPtr) return "comm buffer PCD";
  if (Name == "LocateProtocol" &&
      sim::GuidEqual(*sim::Arena::At<EFI_GUID>(Call.Args[0]), binding::kSmmCommunicationProtocolGuid)) {
    return "SMM communication";
  }
  return Name;
}

// The stops of the S3 table's close at ready-to-boot, in the order it meets them.
const std::vector<uint32_t> kCloseStops = {binding::kStopS3TableSignature, binding::kStopS3TableBoundary,
                                           binding::kStopS3NoCommBuffer, binding::kStopS3NoSmmCommunication};

struct Expected {
  std::optional<uint32_t> Stop;  // the stop the failure causes
  bool EntryFails = false;       // the entry returns the failure's status
  // Stops of the boot without the failure that may no longer come: those of
  // steps the failure path skips (a close with no event or no table left).
  std::vector<uint32_t> MayLose;
};

// The driver's failure tables, by call site; a site not listed here goes on
// without a stop and without failing the entry.
const std::map<std::string, Expected> kFailureTable = {
    {"S3 record pool", {binding::kStopS3PrivateDataAlloc, false, kCloseStops}},
    {"S3 table pool", {std::nullopt, false, kCloseStops}},
    {"runtime heap buffer pool", {binding::kStopHeapRuntimePool}},
    {"boot heap buffer pool", {binding::kStopHeapBootPool}},
    {"CreateEvent", {binding::kStopS3LockEvent, false, kCloseStops}},
    {"CloseTable event", {binding::kStopS3CloseEvent, false, kCloseStops}},
    {"ready-to-boot event", {std::nullopt, true, kCloseStops}},
    {"InstallProtocolInterface", {binding::kStopHeapProtocolInstall}},
    {"comm buffer PCD",
     {binding::kStopS3NoCommBuffer, false, {binding::kStopS3NoCommBuffer, binding::kStopS3NoSmmCommunication}}},
    {"SMM communication", {binding::kStopS3NoSmmCommunication, false, {binding::kStopS3NoSmmCommunication}}},
};

// Everything of one boot the outcome and the comparison of the engines need.
struct Outcome {
  std::vector<std::string> Calls;  // service = result, in order
  std::vector<std::string> Sites;
  std::vector<std::string> Messages;
  std::vector<std::string> Faults;  // misuse recorded against the driver
  std::optional<uint32_t> Halted;
  std::vector<uint32_t> Intercepted;
  std::vector<std::optional<uint64_t>> Entries;  // nullopt: the entry did not return
  size_t HandOffs = 0;
  bool Reported = false;

  bool operator==(const Outcome &O) const {
    return Calls == O.Calls && Messages == O.Messages && Faults == O.Faults && Halted == O.Halted &&
           Intercepted == O.Intercepted && Entries == O.Entries && HandOffs == O.HandOffs && Reported == O.Reported;
  }
};

Outcome Observe(sim::Platform &P, const nlohmann::ordered_json &Report, const std::string &Text) {
  Outcome O;
  // A site may name a GUID in the image; an unloaded image is not read.
  const bool Unloaded = std::any_of(P.Entries().begin(), P.Entries().end(),
                                    [](const sim::EntryResult &E) { return E.Image.Unloaded; });
  for (const sim::CallRecord &C : P.Log().Calls()) {
    O.Calls.push_back(C.Name() + (C.Completed ? " = " + Hex(C.Result) : " (stopped)") + (C.Injected ? " failed" : ""));
    if (!Unloaded) O.Sites.push_back(SiteOf(C));
  }
  for (const sim::DebugMessage &M : P.GetDebugPrint().Messages()) O.Messages.push_back(M.Text);
  for (const sim::Fault &F : P.Log().Faults()) {
    if (F.Service != "rdmsr") O.Faults.push_back(F.Service + ": " + F.Message);  // MSRs read as 0 are notes
  }
  O.Halted = P.HaltStopCode();
  O.Intercepted = P.GetMachine().InterceptedStops();
  for (const sim::EntryResult &E : P.Entries()) {
    O.Entries.push_back(E.Returned ? std::optional<uint64_t>(E.Status) : std::nullopt);
  }
  O.HandOffs = P.GetSmmCommunication().Receipts().size();
  O.Reported = Report.contains("outcome") && Report.contains("timeline") && Report.contains("faults") &&
               Text.starts_with("dxesim: ");
  return O;
}

Outcome Boot(const dxesim::PreparedScenario &Base, engines::EngineId Engine, uint16_t HaltAnswer,
             const std::optional<dxesim::FailureSpec> &Failure) {
  dxesim::PreparedScenario Prepared = Base;
  Prepared.Spec.Processor.HaltAnswer = HaltAnswer;
  if (Failure) Prepared.Spec.Failures.push_back(*Failure);
  const engines::EngineInfo &On = engines::EngineFor(Engine);
  sim::Platform P(dxesim::PlatformConfigFor(Prepared.Spec), On.PlatformEngine({}));
  const dxesim::InstalledTables Tables = dxesim::ApplyScenario(Prepared, P);
  P.Publish();
  dxesim::BootSnapshot Before;
  Before.GcdBefore = P.GetGcd().Memory();
  Before.DsdtBefore = dxesim::CurrentDsdt(Tables);
  const std::vector<dxesim::StepOutcome> Steps = dxesim::RunTimeline(Prepared.Spec.Timeline, P);
  const report::BootRecord Record = dxesim::RecordPlatformBoot(P, {Prepared, Tables, Before, Steps, false, On});
  return Observe(P, report::ReportJson(Record), report::ReportText(Record));
}

// One planned failure: the nth call of a service.
struct Case {
  std::string Site;
  dxesim::FailureSpec Failure;
};

std::vector<Case> CasesFrom(const Outcome &Trace) {
  std::vector<Case> Cases;
  std::map<std::string, unsigned> Seen;
  for (size_t I = 0; I < Trace.Calls.size(); I++) {
    const std::string Name = Trace.Calls[I].substr(0, Trace.Calls[I].find(' '));
    const std::string Member = Name.substr(Name.find('.') + 1);
    auto Answer = dwtest::kFailureAnswers.find(Member);
    EXPECT_NE(Answer, dwtest::kFailureAnswers.end()) << "no failure known for " << Name << ": add what it can return";
    if (Answer == dwtest::kFailureAnswers.end()) continue;
    Cases.push_back({Trace.Sites[I], {Name, ++Seen[Name], Answer->second}});
  }
  return Cases;
}

bool Contains(const std::vector<uint32_t> &Stops, uint32_t Stop) {
  return std::find(Stops.begin(), Stops.end(), Stop) != Stops.end();
}

// Whether every stop of Part is in Whole, as often as in Part.
bool Within(std::vector<uint32_t> Part, std::vector<uint32_t> Whole) {
  std::sort(Part.begin(), Part.end());
  std::sort(Whole.begin(), Whole.end());
  return std::includes(Whole.begin(), Whole.end(), Part.begin(), Part.end());
}

// The stops the failure tables give: the failure's own stop; every stop of
// the boot without the failure that the failure path does not skip; nothing
// else. Without the halt answered the boot ends at the first of them.
void CheckStops(const Outcome &Got, const Outcome &Baseline, const Expected &Want, uint16_t HaltAnswer) {
  if (HaltAnswer == 0) {
    if (Want.Stop) {
      EXPECT_EQ(Got.Halted, Want.Stop);
    } else if (!Baseline.Halted || !Contains(Want.MayLose, *Baseline.Halted) || Got.Halted) {
      EXPECT_EQ(Got.Halted, Baseline.Halted);
    }
    return;
  }
  EXPECT_FALSE(Got.Halted);
  std::vector<uint32_t> Required, Allowed = Baseline.Intercepted;
  for (uint32_t Stop : Baseline.Intercepted) {
    if (!Contains(Want.MayLose, Stop)) Required.push_back(Stop);
  }
  if (Want.Stop) {
    Required.push_back(*Want.Stop);
    Allowed.push_back(*Want.Stop);
  }
  EXPECT_TRUE(Within(Required, Got.Intercepted) && Within(Got.Intercepted, Allowed))
      << "stops taken over: " << ::testing::PrintToString(Got.Intercepted) << ", the tables give "
      << ::testing::PrintToString(Required) << " up to " << ::testing::PrintToString(Allowed);
}

// The outcome the failure tables give for the call site, and what holds
// after every failure.
void CheckOutcome(const Outcome &Got, const Outcome &Baseline, const Case &C, uint16_t HaltAnswer) {
  auto Row = kFailureTable.find(C.Site);
  const Expected Want = Row == kFailureTable.end() ? Expected{} : Row->second;
  EXPECT_TRUE(Got.Reported) << "the boot ends with a report";
  EXPECT_TRUE(Got.Faults.empty()) << Got.Faults.front();
  EXPECT_LE(Got.HandOffs, 1u) << "the S3 table is handed off at most once";
  CheckStops(Got, Baseline, Want, HaltAnswer);
  size_t Failed = 0;
  for (const std::optional<uint64_t> &Entry : Got.Entries) {
    if (!Entry || *Entry == status::kSuccess) continue;
    EXPECT_EQ(*Entry, C.Failure.Answer) << "an entry fails only with the status of its event's creation";
    Failed++;
  }
  const bool EntryRan = !Want.Stop || HaltAnswer != 0;
  EXPECT_EQ(Failed, Want.EntryFails && EntryRan ? 1u : 0u) << "entries that failed";
}

// A fixture scenario, printed by its file name.
struct ScenarioFile {
  fs::path Path;
};
void PrintTo(const ScenarioFile &File, std::ostream *Out) { *Out << File.Path.filename().string(); }

class FaultSweep : public ::testing::TestWithParam<ScenarioFile> {};

TEST_P(FaultSweep, EveryCallFailedInTurnGivesItsFailureTableOutcomeOnBothEngines) {
  ASSERT_TRUE(engines::EngineFor(engines::EngineId::Image).Ready()) << "the sweep runs on both engines; this build has no image";
  const dxesim::PreparedScenario Prepared = dxesim::Prepare(dxesim::LoadScenario(GetParam().Path.string()));
  for (uint16_t HaltAnswer : {uint16_t{0}, uint16_t{1}}) {
    const Outcome Baseline = Boot(Prepared, engines::EngineId::Host, HaltAnswer, std::nullopt);
    ASSERT_EQ(Boot(Prepared, engines::EngineId::Image, HaltAnswer, std::nullopt), Baseline) << "the engines agree without failures";
    size_t Injected = 0, Stopped = 0;
    for (const Case &C : CasesFrom(Baseline)) {
      SCOPED_TRACE(C.Failure.Service + " #" + std::to_string(C.Failure.Nth) + " (" + C.Site + "), halt answer " +
                   std::to_string(HaltAnswer));
      const Outcome Host = Boot(Prepared, engines::EngineId::Host, HaltAnswer, C.Failure);
      EXPECT_EQ(Boot(Prepared, engines::EngineId::Image, HaltAnswer, C.Failure), Host) << "the engines agree";
      CheckOutcome(Host, Baseline, C, HaltAnswer);
      Injected++;
      Stopped += HaltAnswer == 0 ? Host.Halted.has_value() : Host.Intercepted != Baseline.Intercepted;
    }
    std::printf("%s, halt answer %u: %zu calls failed in turn, %zu with a stop of their own or one fewer\n",
                GetParam().Path.filename().c_str(), HaltAnswer, Injected, Stopped);
  }
}

std::vector<ScenarioFile> FixtureScenarios() {
  std::vector<fs::path> Paths;
  for (const fs::directory_entry &Entry : fs::directory_iterator(DXESIM_SCENARIO_DIR)) {
    if (Entry.path().extension() == ".json") Paths.push_back(Entry.path());
  }
  std::sort(Paths.begin(), Paths.end());
  std::vector<ScenarioFile> Files;
  for (const fs::path &Path : Paths) Files.push_back({Path});
  return Files;
}

std::string ScenarioName(const ::testing::TestParamInfo<ScenarioFile> &Info) {
  std::string Name = Info.param.Path.stem().string();
  for (char &C : Name) {
    if (!std::isalnum(static_cast<unsigned char>(C))) C = '_';
  }
  return Name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FaultSweep, ::testing::ValuesIn(FixtureScenarios()), ScenarioName);

}  // namespace
