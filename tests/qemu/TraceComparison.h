// The calls of one boot on OVMF against the same boot's calls on the image
// engine (the reports' trace sections), call by call: the service, the
// nesting, the arguments and results that are not addresses, the GUIDs
// named, the planned failures, except where fixtures/ovmf/trace-differences.txt
// says why they differ.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dwtest {

// Each difference, as a line that shows both sides; empty: the traces agree.
// Firmware is the file name of the OVMF build the boot ran on.
std::vector<std::string> TraceDifferences(const nlohmann::ordered_json &Ovmf, const nlohmann::ordered_json &Image,
                                          const std::string &Firmware);

}  // namespace dwtest
