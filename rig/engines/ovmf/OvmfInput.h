// The harness's input for a scenario (harness/HarnessInput.h): the PCDs
// the scenario defines, its HOBs as they go into the list, its DSDT, its
// timeline, which of the services the harness stands in for exist, and where
// the driver's module data lies.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dxesim/ScenarioApply.h"
#include "HarnessInputWriter.h"
#include "harness/HarnessInput.h"

namespace dxesim {

// DriverMap is the driver's link map (for the window table's place); More adds
// records of its own after the scenario's. Throws InputError when a HOB of the
// scenario cannot be laid.
std::vector<uint8_t> BuildHarnessInput(const PreparedScenario &Prepared, const std::string &DriverMap,
                                       const std::function<void(ovmf::HarnessInputWriter &)> &More = {});

harness::StepKind HarnessStepKind(TimelineStep::Kind Kind);

// Whether the ovmf engine hands the OS the live firmware's DSDT (the
// scenario's table is a copy of it for the engines without firmware).
bool UsesFirmwareDsdt(const Scenario &Spec);
// Which DSDT the ovmf engine installs, in words.
std::string OvmfDsdtSource(const PreparedScenario &Prepared);

}  // namespace dxesim
