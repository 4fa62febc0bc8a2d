// Functions of a loaded image by name, from the link map the image build
// writes beside the image (<image>.map): tests call single routines of the
// shipped code directly.
#pragma once

#include <cstdint>
#include <string_view>

#include "sim/Engine.h"
#include "support/Result.h"

namespace image {

// The address of `Name` in a loaded image; an error when the map is missing
// or does not list it.
support::Result<uint64_t> FindImageSymbol(const sim::LoadedImage &Image, std::string_view Name);

}  // namespace image
