// The report of a boot on OVMF, in the shape of the other engines' report:
// each section the harness and the supplied processor can fill, from what
// they recorded; the sections real firmware does not show are listed as not
// filled, with the reason, and so is every part of the scenario real firmware
// cannot take.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "dxesim/ScenarioApply.h"
#include "engines/Engines.h"
#include "OvmfBoot.h"
#include "OvmfDispatch.h"
#include "sim/Machine.h"

namespace dxesim {

struct OvmfReportInputs {
  const engines::EngineInfo &Engine;
  const PreparedScenario &Prepared;
  const ovmf::OvmfBootResult &Boot;
  const sim::Machine &Machine;
  std::string Firmware;
  bool QemuProcessor = false;  // QEMU's own CPUID and MSRs answered the image
  const DispatchPlan *Dispatch = nullptr;  // --dispatch dxe: what went into the firmware
};

nlohmann::ordered_json CollectOvmfReport(const OvmfReportInputs &In);
// --dispatch dxe: the boot ended before the boot manager's ready-to-lock, when
// OVMF has installed QEMU's ACPI tables: there was no DSDT to report.
bool DsdtNeverReached(const OvmfReportInputs &In);
// A harness::StepKind in the timeline's words ("load driver").
std::string StepAction(uint32_t Kind);
nlohmann::ordered_json OvmfOutcome(const OvmfReportInputs &In);
nlohmann::ordered_json OvmfEngineSection(const OvmfReportInputs &In);
// --dispatch dxe (In.Dispatch): how the driver came to run, or why not.
nlohmann::ordered_json DispatchSection(const OvmfReportInputs &In);

}  // namespace dxesim
