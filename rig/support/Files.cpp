#include "Files.h"

#include <fstream>

namespace support {

bool WriteFileBytes(const std::filesystem::path &Path, std::span<const uint8_t> Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  Out.close();
  return static_cast<bool>(Out);
}

}  // namespace support
