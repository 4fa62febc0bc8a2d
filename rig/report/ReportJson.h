// The boot record as the JSON report (--json): every member docs/scenario.md
// documents, in its value form (numbers the report writes in hexadecimal as
// "0x..." strings, statuses by name). Renders the record and nothing else.
#pragma once

#include <nlohmann/json.hpp>

#include "BootRecord.h"

namespace report {

nlohmann::ordered_json ReportJson(const BootRecord &Record);

// Parts of the report, for the collector that still builds its JSON by
// parts (the OVMF engine's) until it fills the record.
nlohmann::ordered_json PathJson(const PathFacts &Path, const std::vector<std::string> *Notify);
nlohmann::ordered_json DsdtJson(const DsdtFacts &Dsdt);
nlohmann::ordered_json PostCodesJson(const std::vector<PostCodeFacts> &Codes);
nlohmann::ordered_json FaultListJson(const std::vector<FaultFacts> &Faults);
nlohmann::ordered_json WindowTablesJson(const std::vector<WindowTableFacts> &Tables);
nlohmann::ordered_json DescriptorsJson(const std::vector<DescriptorFacts> &List);

// The text of the JSON report's step actions ("load driver", ...).
const char *StepActionText(StepAction Action);

// A GUID as the report names it: our names for the GUIDs the driver uses, else its text.
std::string GuidName(const EFI_GUID &Guid);

}  // namespace report
