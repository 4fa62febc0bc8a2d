// The boot record as the report's text (what dxesim boot prints without
// --json): one section per effect of the driver, in the order a firmware
// engineer reads a boot. Renders the record and nothing else.
#pragma once

#include <string>

#include "BootRecord.h"

namespace report {

std::string ReportText(const BootRecord &Record);
// The operating system section alone (ReportTextOs.cpp).
std::string OsText(const OsFacts &Os);

}  // namespace report
