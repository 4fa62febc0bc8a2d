// The boot record as the JSON report (--json): every member docs/scenario.md
// documents, in its value form (numbers the report writes in hexadecimal as
// "0x..." strings, statuses by name). Renders the record and nothing else.
#pragma once

#include <nlohmann/json.hpp>

#include "BootRecord.h"

namespace report {

nlohmann::ordered_json ReportJson(const BootRecord &Record);

}  // namespace report
