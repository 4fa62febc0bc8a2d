// `dxesim firmware list`: a firmware tree as text and as JSON, from the same
// descriptions of each node.
#pragma once

#include <iosfwd>
#include <string>

#include <nlohmann/json.hpp>

#include "firmware/Tree.h"

namespace dxesim {

// "flash image", "firmware volume", "FFS file"
std::string InputKindText(fw::InputKind Kind);
// "FFS2", "FFS3" or the file system GUID.
std::string FileSystemText(const fw::VolumeInfo &Volume);
// "erase polarity 1, alignment 16"
std::string VolumeAttributesText(uint32_t Attributes);
// The file's state by its highest set bit: "valid", "deleted", ...
std::string FileStateText(uint8_t State);
// A section's details: its strings, depex, definition GUID and encoding.
std::string SectionDetailText(const fw::Node &Section);

void PrintFirmwareTree(const fw::Tree &T, std::ostream &Out);
nlohmann::ordered_json FirmwareTreeJson(const fw::Tree &T);

}  // namespace dxesim
