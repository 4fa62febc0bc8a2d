// What the values on the POST-code ports mean: each stop code by its
// condition, and the scrolling display's steps by the stop they show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dxesim {

// The condition a stop code reports, or nullopt for a value that is none.
std::optional<std::string> StopCodeMeaning(uint32_t StopCode);
// The STOP_* name of the package's StopCodes.h.
std::optional<std::string> StopCodeName(uint32_t StopCode);


// Names every write to ports 0x80 and 0xE0, in order: the 0xDEAD marker, the
// stop code, and each display step of the stop (with its step number).
std::vector<std::string> DescribePostCodes(const std::vector<std::pair<uint16_t, uint32_t>> &Writes);

}  // namespace dxesim
