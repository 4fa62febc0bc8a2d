// Whole files in and out, as bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace support {

// Writes Bytes as the whole content of the file at Path, whole or not at all:
// a regular file (or a new one) is written beside its place first and then
// renamed there, so that a failed write leaves the file as it was (a path
// that names the input keeps it) and no partial output; a device or a pipe
// (/dev/stdout) is written in place. A link is followed to the file it names.
// False when the file cannot be written completely.
bool WriteFileBytes(const std::filesystem::path &Path, std::span<const uint8_t> Bytes);

// The whole content of the file at Path, read in blocks (a device or a pipe
// to its end); none when it cannot be opened or a read fails.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path &Path);

// The whole content of a file as text ("" when it does not exist or cannot
// be read).
std::string ReadText(const std::filesystem::path &Path);

}  // namespace support
