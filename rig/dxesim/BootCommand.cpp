// dxesim boot: the scenario (or the built-in default) with the command line's
// overrides, booted on a simulated platform, reported.
#include <fstream>
#include <ostream>

#include "Commands.h"
#include "Errors.h"
#include "OsSection.h"
#include "Report.h"
#include "ScenarioApply.h"
#include "Timeline.h"
#include "DeviceWindowDxe/DeviceWindow.h"
#include "binding/Contract.h"

namespace dxesim {

namespace {

// The engine a boot runs on: the command line's, else the scenario's, else
// the shipped image in the emulator where this build has it.
std::string ChooseEngine(const BootOptions &Options, const Scenario &Spec) {
  if (Options.Driver) {
    if (Options.Engine && *Options.Engine != "image") {
      throw InputError("--driver: only the image engine loads an image in place of the driver (not --engine " +
                       *Options.Engine + ")");
    }
    return "image";
  }
  if (Options.Engine) return *Options.Engine;
  if (Spec.Engine) return *Spec.Engine;
  return ImageEngineReady() ? "image" : "host";
}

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
    const bool Listed = Spec.Acpi.Dsdt.has_value();
    Spec.Acpi.Dsdt = DsdtSpec{DsdtSpec::Source::Aml, *Options.Dsdt};
    if (!Listed) {
      // A platform that had no DSDT gets the usual FADT pointing at it.
      AcpiTableSpec Fadt;
      Fadt.Type = AcpiTableSpec::Kind::Fadt;
      Fadt.Dsdt.ToDsdt = Fadt.XDsdt.ToDsdt = true;
      Spec.Acpi.Tables.insert(Spec.Acpi.Tables.begin(), {Fadt, AcpiTableSpec{}});
    }
  }
}

void WriteDsdt(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  if (!Out) throw InputError(Path + ": cannot write the DSDT (--out-dsdt)");
}

}  // namespace

// A boot that needs more memory than the platform has is the scenario's
// fault: bad input that names the limit.
template <class Step>
auto WithinMemory(const std::string &Source, Step &&Run) {
  try {
    return Run();
  } catch (const sim::ArenaExhausted &Error) {
    throw InputError(Source + ": the scenario needs more memory than the platform has: " + Error.what());
  }
}

int RunBoot(const BootOptions &Options, std::ostream &Out) {
  Scenario Spec = Options.ScenarioFile ? LoadScenario(*Options.ScenarioFile) : DefaultScenario();
  ApplyOverrides(Options, Spec);
  const std::string Engine = ChooseEngine(Options, Spec);
  if (!EngineAvailable(Engine)) throw InputError("the " + Engine + " engine is not part of this build");
  if (Options.OutDsdt && !Spec.Acpi.Dsdt) throw InputError("--out-dsdt: the scenario has no DSDT to write");
  if (Options.Driver) CheckReplacementDriver(*Options.Driver);
  PreparedScenario Prepared = Prepare(std::move(Spec));
#ifdef DXESIM_HAVE_OVMF_ENGINE
  if (Engine == "ovmf") return RunOvmfBoot(Options, Prepared, Out);
#endif

  sim::Platform P(PlatformConfigFor(Prepared.Spec), EngineFactoryFor(Engine, Options.Driver));
  const std::string Source = Options.ScenarioFile.value_or("the built-in scenario");
  const InstalledTables Tables = WithinMemory(Source, [&] {
    InstalledTables Installed = ApplyScenario(Prepared, P);
    P.Publish();
    return Installed;
  });
  BootSnapshot Before;
  Before.GcdBefore = P.GetGcd().Memory();
  Before.DsdtBefore = CurrentDsdt(Tables);

  const std::vector<StepOutcome> Steps = WithinMemory(Source, [&] { return RunTimeline(Prepared.Spec.Timeline, P); });
  nlohmann::ordered_json Report = CollectReport(P, {Prepared, Tables, Before, Steps, Options.Trace});
  if (Prepared.Spec.Os.Boot)
    Report["operating_system"] = OsSectionUnavailable("the " + Engine + " engine boots no operating system (the ovmf engine does)");
  if (Options.OutDsdt) WriteDsdt(*Options.OutDsdt, CurrentDsdt(Tables));
  Out << (Options.Json ? Report.dump(2) + "\n" : RenderReportText(Report));
  if (P.DriverFaultSeen()) return kExitDriverFault;
  return P.Halted() ? kExitMachineStopped : kExitCompleted;
}

}  // namespace dxesim
