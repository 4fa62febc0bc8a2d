// Functions of a linked image by name, from the link map the image build
// writes beside the image (<image>.map): tests call single routines of the
// shipped code directly.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "sim/Engine.h"
#include "Result.h"

namespace emu {

// Name -> RVA of every public symbol in a link map.
Result<std::map<std::string, uint32_t>> ReadLinkMap(const std::string &Path);

// The address of `Name` in a loaded image; an error when the map is missing
// or does not list it.
Result<uint64_t> FindImageSymbol(const sim::LoadedImage &Image, std::string_view Name);

}  // namespace emu
