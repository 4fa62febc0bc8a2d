// Report fields every engine fills the same way: GCD descriptor types and
// attributes, a DSDT name's state, the POST-code writes of
// the machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Machine.h"

namespace dxesim {

const char *GcdTypeName(uint32_t Type);
std::string AttributeText(uint64_t Attributes);
// One of the window names in a table: found, data object offset, encoding, value.
nlohmann::ordered_json NameState(const std::vector<uint8_t> &Table, const std::string &Name);
// Every write to ports 0x80 and 0xE0 with its meaning; HaltAnswer is what the
// halt probe answered (0: stops were not intercepted).
nlohmann::ordered_json PostCodeEntries(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer);

}  // namespace dxesim
