// dxesim boot: the scenario (or the built-in default) with the command line's
// overrides, booted on the engine the table gives, reported.
#include <ostream>

#include "Commands.h"
#include "Errors.h"
#include "OsSection.h"
#include "Report.h"
#include "ScenarioApply.h"
#include "engines/Engines.h"
#include "report/ReportJson.h"
#include "report/ReportText.h"
#include "support/Files.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

using engines::EngineInfo;

// The engine that loads another image in place of the driver.
const EngineInfo &ReplacementLoader() {
  // The table's order decides when more than one engine has the ability.
  for (const EngineInfo &Engine : engines::AllEngines()) {
    if (Engine.LoadsOtherDrivers) return Engine;
  }
  throw InputError("--driver: no engine of this build loads an image in place of the driver");
}

// The engine a boot runs on: the command line's, else the scenario's, else
// the table's default.
const EngineInfo &ChooseEngine(const BootOptions &Options, const Scenario &Spec) {
  // --driver settles the engine by itself: the scenario's engine is passed over, and an --engine
  // naming another one is an error instead of being ignored.
  if (Options.Driver) {
    const EngineInfo &Loader = ReplacementLoader();
    if (Options.Engine && *Options.Engine != Loader.Id) {
      throw InputError(std::string("--driver: only the ") + Loader.Name +
                       " engine loads an image in place of the driver (not --engine " +
                       engines::EngineFor(*Options.Engine).Name + ")");
    }
    return Loader;
  }
  if (Options.Engine) return engines::EngineFor(*Options.Engine);
  if (Spec.Engine) return engines::EngineFor(*Spec.Engine);
  return engines::DefaultEngine();
}

// Changes the scenario in place. Source grows with each override of the processor or the DSDT, so
// its text tells the changed platform from the scenario as it was loaded.
void ApplyOverrides(const BootOptions &Options, Scenario &Spec) {
  if (Options.Os) Spec.Os.Boot = true;
  if (Options.Kernel) Spec.Os.Kernel = *Options.Kernel;
  if (Options.RegisterPath) {
    Spec.Source += ", --register-path";
    Spec.Processor.SignatureEax = binding::kRegisterPathEax;
    Spec.Processor.SignatureEbx = binding::kRegisterPathEbx;
  }
  if (Options.Dsdt) {
    Spec.Source += ", --dsdt " + *Options.Dsdt;
    // Has to be read before the assignment below, after which a DSDT is always present.
    const bool Listed = Spec.Acpi.Dsdt.has_value();
    Spec.Acpi.Dsdt = DsdtSpec{DsdtSpec::Source::Aml, *Options.Dsdt};
    if (!Listed) {
      // A platform that had no DSDT gets the usual FADT pointing at it.
      AcpiTableSpec Fadt;
      Fadt.Type = AcpiTableSpec::Kind::Fadt;
      Fadt.Dsdt.ToDsdt = Fadt.XDsdt.ToDsdt = true;
      // The new entries go ahead of the tables the scenario already lists, the FADT first.
      Spec.Acpi.Tables.insert(Spec.Acpi.Tables.begin(), {Fadt, AcpiTableSpec{}});
    }
  }
}

// An incomplete boot leaves the switch and counts as the runner's own failure. There is no default
// case, so a compiler that warns about unhandled enumerators can point out a new ending.
int ExitStatus(engines::BootEnding Ending) {
  switch (Ending) {
    case engines::BootEnding::Completed:
      return kExitCompleted;
    case engines::BootEnding::MachineStopped:
      return kExitMachineStopped;
    case engines::BootEnding::DriverFaulted:
      return kExitDriverFault;
    case engines::BootEnding::Incomplete:
      break;
  }
  return kExitInternal;
}

}  // namespace

int RunBoot(const BootOptions &Options, std::ostream &Out) {
  Scenario Spec = Options.ScenarioFile ? LoadScenario(*Options.ScenarioFile) : DefaultScenario();
  ApplyOverrides(Options, Spec);
  const EngineInfo &Engine = ChooseEngine(Options, Spec);
  // These refusals come before the boot, so a bad combination of options ends in InputError
  // without the engine having started.
  if (!Engine.Built()) throw InputError(std::string("the ") + Engine.Name + " engine is not part of this build");
  // Tested after the overrides, so that a DSDT given with --dsdt counts, and before Prepare, which
  // Spec is moved into.
  if (Options.OutDsdt && !Spec.Acpi.Dsdt) throw InputError("--out-dsdt: the scenario has no DSDT to write");
  if (Options.Driver) CheckReplacementDriver(*Options.Driver);
  const PreparedScenario Prepared = Prepare(std::move(Spec));
  // NoTrace is the reason an engine cannot trace, and null for one that can.
  if (Options.Trace && Engine.NoTrace) throw InputError(std::string("--trace: ") + Engine.NoTrace);

  engines::BootResult Result = Engine.Boot(Engine, {Options, Prepared});
  // A boot that hands back no DSDT writes no file here. A failed write throws before the report is
  // printed.
  if (Options.OutDsdt && Result.DsdtAfter && !support::WriteFileBytes(*Options.OutDsdt, *Result.DsdtAfter)) {
    throw InputError(*Options.OutDsdt + ": cannot write the DSDT (--out-dsdt)");
  }
  // The report is printed for every ending; the exit status follows from the ending alone.
  Out << (Options.Json ? report::ReportJson(Result.Record).dump(2) + "\n" : report::ReportText(Result.Record));
  return ExitStatus(Result.Ending);
}

}  // namespace dxesim
