// A boot on real firmware that neither completes nor stops the machine (the
// engine timed out, the harness gave up, the record ends early) is its own
// outcome: the text says why the boot did not end and names no stop code and
// no missing DSDT. Reports filled as such, without QEMU.
#include <gtest/gtest.h>

#include "dxesim/Scenario.h"
#include "dxesim/ScenarioApply.h"
#include "engines/Engines.h"
#include "engines/ovmf/OvmfReport.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"

namespace {

struct Case {
  const char *Name;
  bool TimedOut;
  const char *HarnessError;
  const char *Debugcon;
  const char *Says;
};

TEST(UnendedBoot, TheTextSaysWhyTheBootDidNotEnd) {
  const Case Cases[] = {
      {"timed out", true, nullptr, "", "the boot DID NOT END: the engine timed out after 180"},
      {"harness gave up", false, "cannot read the harness input from QEMU's fw_cfg (e)", "DXH begin 1\n",
       "the boot DID NOT END: the harness gave up: cannot read the harness input from QEMU's fw_cfg (e)"},
      {"record ends in a step", false, nullptr, "DXH begin 1\nDXH timeline-begin\nDXH step 0 0 1\n",
       "the boot DID NOT END: the harness's record ends before the timeline does"},
  };
  const dxesim::PreparedScenario Prepared = dxesim::Prepare(dxesim::DefaultScenario());
  const sim::Machine Machine;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ovmf::OvmfBootResult Boot;
    Boot.Log = ovmf::ParseHarnessLog(C.Debugcon);
    if (C.HarnessError) Boot.Log.Error = C.HarnessError;
    Boot.TimedOut = C.TimedOut;
    Boot.WallSeconds = 180;
    const report::BootRecord Record = dxesim::RecordOvmfBoot(
        {engines::EngineFor(engines::EngineId::Ovmf), Prepared, Boot, Machine, "OVMF_CODE_4M.fd", false});
    const std::string Text = report::ReportText(Record);
    const auto Report = report::ReportJson(Record);
    EXPECT_NE(Text.find(C.Says), std::string::npos) << Text;
    EXPECT_EQ(Text.find("STOPPED THE MACHINE"), std::string::npos) << Text;
    EXPECT_EQ(Text.find("has no DSDT"), std::string::npos) << Text;
    EXPECT_FALSE(Report["outcome"]["completed"].get<bool>());
    EXPECT_FALSE(Report["outcome"].contains("stop_code"));
    EXPECT_FALSE(Report.contains("dsdt")) << "not reported: not shown, not absent";
  }
}

}  // namespace
