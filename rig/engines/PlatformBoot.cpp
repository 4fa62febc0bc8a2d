// A boot on the simulated platform (the host and image engines): the
// platform the scenario describes, with the engine that runs the driver, its
// timeline, and the report collected from what the platform recorded.
#include "Engines.h"
#include "dxesim/Cli.h"
#include "dxesim/Errors.h"
#include "dxesim/Report.h"
#include "dxesim/ScenarioApply.h"
#include "dxesim/Timeline.h"

namespace engines {

namespace {

// A boot that needs more memory than the platform has is the scenario's
// fault: bad input that names the limit.
template <class Step>
auto WithinMemory(const std::string &Source, Step &&Run) {
  try {
    return Run();
  } catch (const sim::ArenaExhausted &Error) {
    throw dxesim::InputError(Source + ": the scenario needs more memory than the platform has: " + Error.what());
  }
}

BootEnding EndingOf(const sim::Platform &P) {
  if (P.DriverFaultSeen()) return BootEnding::DriverFaulted;
  return P.Halted() ? BootEnding::MachineStopped : BootEnding::Completed;
}

}  // namespace

BootResult BootOnPlatform(const EngineInfo &Engine, const BootRequest &Request) {
  const dxesim::PreparedScenario &Prepared = Request.Prepared;
  sim::Platform P(dxesim::PlatformConfigFor(Prepared.Spec), Engine.PlatformEngine(Request.Options.Driver));
  const std::string Source = Request.Options.ScenarioFile.value_or("the built-in scenario");
  const dxesim::InstalledTables Tables = WithinMemory(Source, [&] {
    dxesim::InstalledTables Installed = dxesim::ApplyScenario(Prepared, P);
    P.Publish();
    return Installed;
  });
  dxesim::BootSnapshot Before;
  Before.GcdBefore = P.GetGcd().Memory();
  Before.DsdtBefore = dxesim::CurrentDsdt(Tables);

  const std::vector<dxesim::StepOutcome> Steps =
      WithinMemory(Source, [&] { return dxesim::RunTimeline(Prepared.Spec.Timeline, P); });
  BootResult Result{dxesim::RecordPlatformBoot(P, {Prepared, Tables, Before, Steps, Request.Options.Trace, Engine})};
  if (Prepared.Spec.Acpi.Dsdt) Result.DsdtAfter = dxesim::CurrentDsdt(Tables);
  Result.Ending = EndingOf(P);
  return Result;
}

}  // namespace engines
