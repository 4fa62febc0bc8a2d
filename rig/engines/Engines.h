// The engines that run the driver, in one table: each engine's name, whether
// this build has it, what its report can show and how it boots a prepared
// scenario into a report. The command line, the scenario format, the report
// and the tests take their engines from here, so another way to run the
// driver is one entry and its boot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "EngineId.h"
#include "report/BootRecord.h"
#include "sim/Engine.h"

namespace dxesim {
struct BootOptions;
struct PreparedScenario;
}  // namespace dxesim

namespace engines {

// How a boot ended, as the runner's exit status tells it.
enum class BootEnding {
  Completed,       // the timeline ran to its end
  MachineStopped,  // the driver stopped the machine
  DriverFaulted,   // the driver faulted; the boot ended there
  Incomplete,      // the engine could not finish the boot (real firmware did not report its end)
};

struct BootRequest {
  const dxesim::BootOptions &Options;  // the command line (--trace, --driver, the firmware's options)
  const dxesim::PreparedScenario &Prepared;
};

struct BootResult {
  report::BootRecord Record;
  std::optional<std::vector<uint8_t>> DsdtAfter;  // the DSDT as the boot left it, where the engine sees it
  BootEnding Ending = BootEnding::Completed;
};

struct EngineInfo {
  EngineId Id;
  const char *Name;      // --engine, the scenario's "engine", the report's scenario.engine
  const char *Label;     // the engine's part of a test's name
  bool ScenarioNames;    // a scenario's "engine" member may name it
  bool (*Built)();       // this build has the engine
  bool (*Ready)();       // built, and the files it runs are there
  // What its report shows.
  bool CountsInstructions;  // the instructions the image executed, per phase
  const char *NoTrace;      // why it cannot record the platform calls (--trace); null where it can
  bool BootsOs;             // an operating system after the timeline (--os)
  bool LoadsOtherDrivers;   // another EFI image in place of the driver (--driver)
  // The engine that runs driver code for the simulated platform; null for
  // an engine on real firmware. Driver: an image in place of the shipped one.
  sim::EngineFactory (*PlatformEngine)(const std::optional<std::string> &Driver);
  BootResult (*Boot)(const EngineInfo &Engine, const BootRequest &Request);
};

// Every engine, in the order the usage lists them.
std::span<const EngineInfo> AllEngines();
const EngineInfo &EngineFor(EngineId Id);
const EngineInfo *FindEngine(std::string_view Name);
// The engine of a boot when neither the command line nor the scenario names
// one: the shipped image in the emulator where the build has it, else the
// host-built driver.
const EngineInfo &DefaultEngine();
// The names of the engines, as a sentence lists them: "'host', 'image' or 'ovmf'".
std::string EngineNamesInWords();
// The names a scenario's "engine" member takes.
std::vector<std::string_view> ScenarioEngineNames();

// How the engines boot. On the simulated platform (host, image): the platform
// the scenario describes, its timeline, the report collected from it. On
// OVMF (rig/engines/ovmf): the harness's input, the boot, its record.
BootResult BootOnPlatform(const EngineInfo &Engine, const BootRequest &Request);
BootResult BootOnOvmfEngine(const EngineInfo &Engine, const BootRequest &Request);

}  // namespace engines
