/*
 * Converts between text and 64-bit integers, and between statuses and their names through one
 * table searched from the front in both directions. Status text that matches no name falls through
 * to the plain number parser, and a value without a name is printed in hexadecimal, so codes
 * missing from the table still pass both ways.
 */
#include "Numbers.h"

#include <array>
#include <cstdio>

namespace dxesim {

namespace {

// The top bit keeps an error apart from a warning with the same low number: 1 is
// EFI_WARN_UNKNOWN_GLYPH, kError | 1 is EFI_LOAD_ERROR.
constexpr uint64_t kError = 0x8000000000000000ull;

struct StatusEntry {
  uint64_t Value;
  std::string_view Name;
};

constexpr std::array<StatusEntry, 26> kStatuses = {{
    {0, "EFI_SUCCESS"},
    {kError | 1, "EFI_LOAD_ERROR"},
    {kError | 2, "EFI_INVALID_PARAMETER"},
    {kError | 3, "EFI_UNSUPPORTED"},
    {kError | 4, "EFI_BAD_BUFFER_SIZE"},
    {kError | 5, "EFI_BUFFER_TOO_SMALL"},
    {kError | 6, "EFI_NOT_READY"},
    {kError | 7, "EFI_DEVICE_ERROR"},
    {kError | 8, "EFI_WRITE_PROTECTED"},
    {kError | 9, "EFI_OUT_OF_RESOURCES"},
    {kError | 10, "EFI_VOLUME_CORRUPTED"},
    {kError | 11, "EFI_VOLUME_FULL"},
    {kError | 12, "EFI_NO_MEDIA"},
    {kError | 13, "EFI_MEDIA_CHANGED"},
    {kError | 14, "EFI_NOT_FOUND"},
    {kError | 15, "EFI_ACCESS_DENIED"},
    {kError | 18, "EFI_TIMEOUT"},
    {kError | 19, "EFI_NOT_STARTED"},
    {kError | 20, "EFI_ALREADY_STARTED"},
    {kError | 21, "EFI_ABORTED"},
    {kError | 26, "EFI_SECURITY_VIOLATION"},
    {0xA000000000000002ull, "EFI_NOT_AVAILABLE_YET"},
    {1, "EFI_WARN_UNKNOWN_GLYPH"},
    {2, "EFI_WARN_DELETE_FAILURE"},
    {3, "EFI_WARN_WRITE_FAILURE"},
    {4, "EFI_WARN_BUFFER_TOO_SMALL"},
}};

int DigitValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(std::string_view Text) {
  unsigned Base = 10;
  // A bare "0x" is too short for the prefix, stays decimal and fails at the x.
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Base = 16;
    Text.remove_prefix(2);
  }
  if (Text.empty()) return std::nullopt;
  uint64_t Value = 0;
  for (char C : Text) {
    int Digit = DigitValue(C);
    if (Digit < 0 || static_cast<unsigned>(Digit) >= Base) return std::nullopt;
    // Tested before the multiplication so that it cannot wrap: after 1844674407370955161 in base
    // 10, a digit 5 gives exactly UINT64_MAX and a digit 6 is refused.
    if (Value > (UINT64_MAX - static_cast<uint64_t>(Digit)) / Base) return std::nullopt;
    Value = Value * Base + static_cast<uint64_t>(Digit);
  }
  return Value;
}

std::string StatusName(uint64_t Status) {
  for (const StatusEntry &Entry : kStatuses) {
    if (Entry.Value == Status) return std::string(Entry.Name);
  }
  return Hex(Status);
}

std::optional<uint64_t> ParseStatus(std::string_view Text) {
  for (const StatusEntry &Entry : kStatuses) {
    // The comparison is case-sensitive, with or without the EFI_ prefix.
    if (Text == Entry.Name || (Entry.Name.substr(0, 4) == "EFI_" && Text == Entry.Name.substr(4))) {
      return Entry.Value;
    }
  }
  return ParseUnsigned(Text);
}

}  // namespace dxesim
