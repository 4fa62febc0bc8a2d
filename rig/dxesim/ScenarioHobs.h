// Laying a scenario's HOBs into the platform's HOB list.
#pragma once

#include "Scenario.h"
#include "sim/HobList.h"

namespace dxesim {

// Adds one HOB as the scenario describes it; throws what the list throws
// for a HOB it cannot hold.
void LayHob(const HobSpec &Hob, sim::HobList &Hobs);

}  // namespace dxesim
