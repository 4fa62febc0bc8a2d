/*
 * Loads ACPI tables from disk and checks them before other code looks inside. A path goes through
 * the file reader, which turns away oversized or irregular files, and the bytes then go through
 * the header checks, which either throw InputError or return an image with a list of warnings.
 * Once an image is returned, its Length is at least 36 and at most the number of bytes held, and
 * the checksum and body accessors depend on that. The checksum helpers also serve callers that
 * compare a table before and after patching.
 */
#include "AmlFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Errors.h"
#include "Numbers.h"
#include "support/Files.h"

namespace dxesim {

// Copies the four bytes instead of casting the pointer, since Offset need not be aligned. The
// caller makes sure that Offset + 4 lies within Bytes.
uint32_t Read32(std::span<const uint8_t> Bytes, size_t Offset) {
  uint32_t Value = 0;
  std::memcpy(&Value, Bytes.data() + Offset, sizeof Value);
  return Value;
}

uint8_t AcpiChecksumFor(std::span<const uint8_t> Table, uint32_t Length) {
  uint8_t Sum = 0;
  for (uint32_t Index = 0; Index < Length; Index++) {
    // Byte 9 is the checksum itself and is left out, so the result does not depend on what it
    // holds now. If the other bytes sum to 0xF0 the answer is 0x10; if they sum to 0, the cast
    // turns 0x100 into 0.
    if (Index != 9) Sum = static_cast<uint8_t>(Sum + Table[Index]);
  }
  return static_cast<uint8_t>(0x100 - Sum);
}

bool AcpiChecksumValid(std::span<const uint8_t> Table, uint32_t Length) {
  // The two length tests come first so that reading byte 9 and summing Length bytes stay in
  // bounds.
  return Length >= kAcpiHeaderSize && Length <= Table.size() && Table[9] == AcpiChecksumFor(Table, Length);
}

std::vector<uint8_t> ReadFileBytes(const std::string &Path, const std::string &What) {
  // Only regular files of a size a firmware input can have: a device or a
  // pipe named by a scenario must not make the runner read for ever.
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Path, Error)) {
    // A path that does not exist passes this test and falls through to the read below, which fails
    // and leads to the "cannot open" message.
    if (std::filesystem::exists(Path, Error)) throw InputError(Path + ": " + What + " is not a regular file");
  } else if (std::filesystem::file_size(Path, Error) > kMaxInputFileBytes) {
    throw InputError(Path + ": " + What + " is larger than " + std::to_string(kMaxInputFileBytes >> 20) + " MiB");
  }
  std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(Path);
  if (Bytes) return std::move(*Bytes);
  // Which it was, for the message: the file would not open, or not read.
  if (!std::ifstream(Path, std::ios::binary)) throw InputError(Path + ": cannot open " + What + ": " + std::strerror(errno));
  throw InputError(Path + ": cannot read " + What);
}

AcpiTableImage CheckAcpiTable(std::string Source, std::vector<uint8_t> Bytes) {
  AcpiTableImage Table;
  Table.Source = std::move(Source);
  Table.Bytes = std::move(Bytes);
  const size_t Size = Table.Bytes.size();
  // This has to come before Read32, which does not check bounds. The Length field is then tested
  // from both sides, so everything below can index the first Length bytes.
  if (Size < kAcpiHeaderSize) {
    throw InputError(Table.Source + ": truncated ACPI table: the file ends at offset " + Hex(Size) +
                     ", inside the 36-byte table header");
  }
  const uint32_t Length = Read32(Table.Bytes, 4);
  if (Length < kAcpiHeaderSize) {
    throw InputError(Table.Source + ": malformed ACPI table: Length (offset 0x4) is " + Hex(Length) +
                     ", smaller than the 36-byte header");
  }
  if (Length > Size) {
    throw InputError(Table.Source + ": truncated ACPI table: Length (offset 0x4) is " + Hex(Length) +
                     " but the file ends at offset " + Hex(Size));
  }
  Table.Length = Length;
  for (size_t Index = 0; Index < 4; Index++) {
    const char C = static_cast<char>(Table.Bytes[Index]);
    Table.Signature += (C >= 0x20 && C < 0x7F) ? C : '?';
  }
  // Compares the raw bytes, not the Signature text, in which unprintable bytes were replaced by
  // '?'.
  if (std::memcmp(Table.Bytes.data(), "DSDT", 4) != 0) {
    Table.Warnings.push_back("signature is \"" + Table.Signature +
                             "\", not \"DSDT\": the driver patches only a table whose first four bytes read DSDT");
  }
  if (Length < Size) {
    Table.Warnings.push_back(std::to_string(Size - Length) + " bytes after the table's Length (" + Hex(Length) +
                             ") are not part of the table and are never searched");
  }
  const uint8_t Expected = AcpiChecksumFor(Table.Bytes, Length);
  if (Table.Bytes[9] != Expected) {
    Table.Warnings.push_back("checksum byte (offset 0x9) is " + Hex(Table.Bytes[9], 2) + ", the table sums to zero with " +
                             Hex(Expected, 2));
  }
  return Table;
}

AcpiTableImage LoadAcpiTable(const std::string &Path) { return CheckAcpiTable(Path, ReadFileBytes(Path, "AML file")); }

}  // namespace dxesim
