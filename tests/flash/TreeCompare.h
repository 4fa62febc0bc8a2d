// `dxesim firmware list --json` flattened into UEFIExtract's report form, so
// that the two trees compare entry by entry: kind, subtype, size, name, UI
// name and depth. The subtypes are UEFIExtract's words for the PI types.
#pragma once

#include <nlohmann/json.hpp>

#include "UefiExtract.h"

namespace flashtest {

// The entries of the list's tree below the image, in UEFIExtract's words.
std::vector<ReportEntry> ListedEntries(const nlohmann::json &List);

// "" when the two lists are the same; else the first difference.
std::string FirstDifference(const std::vector<ReportEntry> &Listed, const std::vector<ReportEntry> &Extracted);

}  // namespace flashtest
