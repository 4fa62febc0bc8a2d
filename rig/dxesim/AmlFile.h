// An ACPI table read from a file (or embedded), checked before anything looks
// inside it: a complete 36-byte header and a Length that lies within the
// bytes. Problems that do not stop the driver become warnings.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace dxesim {

inline constexpr size_t kAcpiHeaderSize = 36;

struct AcpiTableImage {
  std::string Source;          // file name, or a description of where the bytes came from
  std::vector<uint8_t> Bytes;  // the whole file
  uint32_t Length = 0;         // the header's Length (<= Bytes.size(), >= 36)
  std::string Signature;       // the four signature bytes, printable
  std::vector<std::string> Warnings;

  uint8_t *Body() { return Bytes.data() + kAcpiHeaderSize; }
  size_t BodySize() const { return Length - kAcpiHeaderSize; }
};

// The largest file the runner reads (an ACPI table, a payload, a scenario).
inline constexpr uint64_t kMaxInputFileBytes = 64ull << 20;

// Reads and checks a file; throws InputError naming the file and offset.
AcpiTableImage LoadAcpiTable(const std::string &Path);
// Checks bytes already in memory (Source names them in messages).
AcpiTableImage CheckAcpiTable(std::string Source, std::vector<uint8_t> Bytes);
// Reads a whole file; throws InputError when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string &Path, const std::string &What);

uint32_t Read32(std::span<const uint8_t> Bytes, size_t Offset);
// The checksum byte that makes the first Length bytes sum to zero.
uint8_t AcpiChecksumFor(std::span<const uint8_t> Table, uint32_t Length);
// Whether the first Length bytes (at least a header's) sum to zero.
bool AcpiChecksumValid(std::span<const uint8_t> Table, uint32_t Length);

}  // namespace dxesim
