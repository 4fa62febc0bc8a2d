// The public symbols of a linked image, from the link map the image build
// writes beside the image (<image>.map): name -> RVA.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "Result.h"

namespace support {

// The link map of the image at ImagePath, as the image build writes it.
inline std::string LinkMapOf(const std::string &ImagePath) { return ImagePath + ".map"; }

// Name -> RVA of every public symbol in a link map.
Result<std::map<std::string, uint32_t>> ReadLinkMap(const std::string &Path);

}  // namespace support
