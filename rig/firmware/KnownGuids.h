// The GUIDs the package's INF files and the firmware listings name, by their
// C names, taken from the headers the images are compiled from (and the
// volume and section GUIDs of Pi.h), so that a depex names the very GUID the
// code locates.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Guid.h"

namespace fw {

std::optional<Guid> GuidByName(std::string_view CName);
std::optional<std::string> NameOfGuid(const Guid &Value);

}  // namespace fw
