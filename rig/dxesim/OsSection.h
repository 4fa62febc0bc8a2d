// The report's operating system section: what the OS booted after the driver
// saw (the four names in the DSDT it was handed, the kernel's lines about the
// table, the memory map and resource entries around the windows) next to what
// the driver published and reserved, and whether the two agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "os/SerialReport.h"

namespace dxesim {

// Report: the boot's report without the section (its "dsdt" names and
// "gcd_windows" are what the driver published and reserved). PublishedDsdt:
// the DSDT's bytes as the firmware held them at the hand-over, when known.
nlohmann::ordered_json OsSection(const nlohmann::ordered_json &Report, const dwos::OsReport &Os,
                                 const std::optional<std::vector<uint8_t>> &PublishedDsdt);

// The section for a boot whose OS could not be started or did not report.
nlohmann::ordered_json OsSectionUnavailable(const std::string &Why);

std::string RenderOsSection(const nlohmann::ordered_json &Section);

}  // namespace dxesim
