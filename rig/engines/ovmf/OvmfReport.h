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
#include "OvmfCalls.h"
#include "sim/Machine.h"

namespace dxesim {

struct OvmfReportInputs {
  const engines::EngineInfo &Engine;
  const PreparedScenario &Prepared;
  const ovmf::OvmfBootResult &Boot;
  const sim::Machine &Machine;
  std::string Firmware;
  bool QemuProcessor = false;  // QEMU's own CPUID and MSRs answered the image
  bool Trace = false;          // --trace
  ImageMaps Maps;
};

// The recording wrappers were in front of the firmware's services for the boot.
bool CallsRecorded(const ovmf::HarnessLog &Log);

nlohmann::ordered_json CollectOvmfReport(const OvmfReportInputs &In);
nlohmann::ordered_json OvmfOutcome(const OvmfReportInputs &In);
nlohmann::ordered_json OvmfEngineSection(const OvmfReportInputs &In);

}  // namespace dxesim
