// Whole files in and out, as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace support {

// Writes Bytes as the whole content of the file at Path (created or
// truncated); false when the file cannot be opened or written completely.
bool WriteFileBytes(const std::filesystem::path &Path, std::span<const uint8_t> Bytes);

}  // namespace support
