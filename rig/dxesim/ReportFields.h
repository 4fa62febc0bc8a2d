// Report fields every engine fills the same way: GCD descriptor types and
// attributes, a DSDT name's state, the POST-code writes of
// the machine.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MmioWindowTable.h"
#include "report/BootRecord.h"
#include "sim/Machine.h"

namespace dxesim {

// The path the signature chooses and why (without the notify functions).
nlohmann::ordered_json PathFields(uint32_t SignatureEax, uint32_t SignatureEbx);

struct DsdtState {
  std::string Source;
  uint64_t Address = 0;
  uint32_t Length = 0;
  std::vector<uint8_t> Before, After;
  std::vector<std::string> Warnings;  // the scenario's own
};
nlohmann::ordered_json DsdtFields(const DsdtState &State);

// Reads and writes of MSRs the scenario does not define.
nlohmann::ordered_json MsrFaults(const sim::Machine &Machine);

// One driver load's window table; without the module data, the note says why.
nlohmann::ordered_json WindowTableFields(size_t Load, const std::optional<std::array<MmioWindowEntry, 2>> &Entries,
                                         const std::optional<uint64_t> &Count, const std::string &Note);
// One GCD memory descriptor.
nlohmann::ordered_json DescriptorFields(uint64_t Base, uint64_t Length, uint32_t Type, uint64_t Capabilities,
                                        uint64_t Attributes, const report::Owner &Owner);

const char *GcdTypeName(uint32_t Type);
std::string AttributeText(uint64_t Attributes);
// Every write to ports 0x80 and 0xE0 with its meaning; HaltAnswer is what the
// halt probe answered (0: stops were not intercepted).
nlohmann::ordered_json PostCodeEntries(const std::vector<sim::MachineAccess> &Accesses, uint16_t HaltAnswer);

}  // namespace dxesim
