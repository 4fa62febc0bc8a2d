// The flash images --dispatch dxe boots, kept for the next boot of the same
// firmware and files: building one (the DXE volume's LZMA stream decoded,
// grown, encoded again and read back) costs more than a second, finding it
// a few milliseconds. They lie in the folder of saved machine states
// (StateCache.h), under dispatch-flash/: NAME.fd and NAME.txt (the key, the
// image's own hash, the volume it went into), NAME the key's hash.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "firmware/Insert.h"

namespace dxesim {

struct BuiltFlash {
  std::vector<uint8_t> Image;
  std::vector<std::string> Volume;  // the volume the files went into and what holds it, innermost first
};

// The flash for the firmware's bytes and the files: as an earlier boot kept
// it (whole, its hash checked), or Build's, then kept (without a folder, or
// one that cannot be written, only Build's).
BuiltFlash FlashWithFiles(std::span<const uint8_t> Firmware, std::span<const fw::FfsInput> Files,
                          const std::function<BuiltFlash()> &Build);

}  // namespace dxesim
