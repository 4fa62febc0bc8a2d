// The record's operating system section: what the OS booted after the driver
// saw (the four names in the DSDT it was handed, the kernel's lines about the
// table, the memory map and resource entries around the windows) next to what
// the driver published and reserved, and whether the two agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/SerialReport.h"
#include "report/BootRecord.h"

namespace dxesim {

// Record: the boot's record without the section (its DSDT names and GCD
// windows are what the driver published and reserved). PublishedDsdt: the
// DSDT's bytes as the firmware held them at the hand-over, when known.
report::OsFacts OsSection(const report::BootRecord &Record, const dwos::OsReport &Os,
                          const std::optional<std::vector<uint8_t>> &PublishedDsdt);

// The section for a boot whose OS could not be started or did not report.
report::OsFacts OsSectionUnavailable(const std::string &Why);

// Whether the OS sees what the driver published and reserved; what it does
// not (an OS that did not report: why).
bool OsAgrees(const report::OsFacts &Os);
std::vector<std::string> OsDisagreements(const report::OsFacts &Os);

}  // namespace dxesim
