// The report as one self-contained HTML page, rendered from the boot record
// (as the text and JSON forms are, and independent of them): the memory map
// and the I/O space around the windows drawn to scale, the timeline, the DSDT
// change as a hex view, the S3 table's layout, and every list of the report,
// each drawing's numbers in text beside it.
#pragma once

#include <string>

#include "BootRecord.h"

namespace report {

std::string RenderReportHtml(const BootRecord &Record);

}  // namespace report
