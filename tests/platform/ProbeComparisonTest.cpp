// The conformance probe on the model (the default platform and the OVMF-like
// scenario) against the recorded OVMF run, fact by fact, less the listed
// differences (the live OVMF run against the recording is qemu/).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>

#include "ProbeFacts.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/Files.h"

namespace {

using namespace probe_facts;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kFixtures = DWDXE_OVMF_FIXTURE_DIR;
const fs::path kRecording = kFixtures / "probe-ovmf-q35.txt";
const fs::path kDifferences = kFixtures / "differences.txt";

Facts Recorded() { return ReadFactsFile(kRecording); }

// The probe on the image engine through the runner, its lines from the
// debug print service in the JSON report.
Facts OnModel(const std::string &ScenarioFile) {
  support::ScratchDir Dir("dwdxe-probe-model");
  std::vector<std::string> Args = {DXESIM_PATH, "boot", "--driver", DWDXE_CONFORMANCEPROBE_EFI, "--json"};
  // With no scenario the argument is left out altogether, and dxesim boots its default platform.
  if (!ScenarioFile.empty()) Args.push_back(ScenarioFile);
  support::ChildProcess Dxesim(Args, Dir.Path() / "out.json", Dir.Path() / "err.txt");
  const std::optional<support::ExitStatus> Status = Dxesim.WaitFor(60s);
  // An empty Status means no exit within the 60 seconds. It is tested first so that Code is not
  // read from an empty optional. The throw fails the calling test with dxesim's own error text.
  if (!Status || Status->Code != 0) {
    throw std::runtime_error("dxesim did not complete the boot: " + support::ReadText(Dir.Path() / "err.txt"));
  }
  const nlohmann::json Report = nlohmann::json::parse(support::ReadText(Dir.Path() / "out.json"));
  std::vector<std::string> Lines;
  for (const auto &M : Report.at("debug_messages")) {
    // Each message becomes one line: "a = 1\n\n" is passed on as "a = 1", while a newline inside
    // the text stays.
    std::string Text = M.at("text");
    while (!Text.empty() && Text.back() == '\n') Text.pop_back();
    Lines.push_back(Text);
  }
  return ParseFacts(Lines, "the probe on " + (ScenarioFile.empty() ? std::string("the default platform") : ScenarioFile));
}

// An entry without a scenario applies to every run. Entries for content keys drop out when content
// is not compared, as they would otherwise look stale in a run that never checked them.
bool Applies(const Difference &D, const std::string &Scenario, bool WithContent) {
  return (D.Scenario.empty() || D.Scenario == Scenario) && (WithContent || !IsContent(D.Key));
}

// Every difference is listed for the scenario, and every listed one still
// differs; pending model faults are printed loudly.
void ExpectOnlyListedDifferences(const Facts &Model, const std::string &Scenario, bool WithContent) {
  const std::vector<Difference> List = LoadDifferences(kDifferences);
  const std::vector<Mismatch> Found = Compare(Recorded(), Model, WithContent);
  for (const Mismatch &M : Found) {
    const Difference *Entry = nullptr;
    for (const Difference &D : List) {
      // There is no break, so when several entries cover the key the last one in the list decides
      // Pending and Reason.
      if (D.Covers(M.Key) && Applies(D, Scenario, WithContent)) Entry = &D;
    }
    // ADD_FAILURE does not end the test, so one run shows all unlisted mismatches.
    if (Entry == nullptr) {
      ADD_FAILURE() << M.Key << ": OVMF recorded '" << M.Recorded << "', the model on " << Scenario << " says '"
                    << M.Other << "': mend the model, or list the difference in " << kDifferences.filename();
    } else if (Entry->Pending) {
      std::cout << "PENDING MODEL FAULT on " << Scenario << ": " << M.Key << ": OVMF '" << M.Recorded << "', model '"
                << M.Other << "' (" << Entry->Reason << ")\n";
    }
  }
  // The reverse check: an entry must cover at least one mismatch found in this run. One without a
  // scenario is held to this on both platforms, so a difference seen only on ovmf-q35 has to name
  // that scenario.
  for (const Difference &D : List) {
    if (!Applies(D, Scenario, WithContent)) continue;
    bool Differs = false;
    for (const Mismatch &M : Found) Differs = Differs || D.Covers(M.Key);
    EXPECT_TRUE(Differs) << D.Key << " is listed as a difference on " << (D.Scenario.empty() ? "every scenario" : Scenario)
                         << " but the model on " << Scenario << " agrees with OVMF: remove or narrow the entry";
  }
}

TEST(ConformanceProbe, ModelBehavesAsOvmfOnTheDefaultPlatform) {
  ExpectOnlyListedDifferences(OnModel(""), "default", false);
}

TEST(ConformanceProbe, ModelBehavesAndLooksAsOvmfOnOvmfQ35) {
  // The name must equal the scenario text in the differences file, or the entries bound to it no
  // longer apply.
  ExpectOnlyListedDifferences(OnModel(DWDXE_OVMF_Q35_SCENARIO), "ovmf-q35", true);
}

TEST(ConformanceProbe, FactsParseStrictlyAndComparisonsSetAddressesAside) {
  EXPECT_THROW(ParseFacts({"no separator"}, "t"), std::runtime_error);
  // A repeated key is an error; neither value silently wins.
  EXPECT_THROW(ParseFacts({"a = 1", "a = 2"}, "t"), std::runtime_error);
  const Facts A = ParseFacts({"# comment", "k = @0x1000 x", "platform.m = 1", "probe.channel = port"}, "a");
  const Facts B = ParseFacts({"k = @0x2000 x", "platform.m = 2", "probe.channel = service", "extra = 1"}, "b");
  // Of the four keys only "extra" counts here: k differs just in its address, and the platform.m
  // and probe.channel values also differ without being reported. Comparing content as well raises
  // the count from 1 to 2.
  const std::vector<Mismatch> Behaviour = Compare(A, B, false);
  ASSERT_EQ(Behaviour.size(), 1u);
  EXPECT_EQ(Behaviour[0].Key, "extra");
  EXPECT_EQ(Behaviour[0].Recorded, "(absent)");
  EXPECT_EQ(Compare(A, B, true).size(), 2u);
}

}  // namespace
