/*
 * Converts GUIDs between their 16 stored bytes, the EFI_GUID structure and registry text; Text and
 * Parse go through the same position table, so each undoes the other.
 */
#include "Guid.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace fw {

namespace {

// Where each of the 16 stored bytes stands in the registry text (its first
// digit), the first three fields being little-endian.
constexpr std::array<size_t, 16> kTextPosition = {6, 4, 2, 0, 11, 9, 16, 14, 19, 21, 24, 26, 28, 30, 32, 34};

}  // namespace

// Stored bytes 78 E5 8C 8C come out as "8C8CE578"; the dashes are what the initial fill leaves
// untouched.
std::string Guid::Text() const {
  std::string Text(36, '-');
  for (size_t Index = 0; Index < Bytes.size(); Index++) {
    char Digits[3];
    std::snprintf(Digits, sizeof Digits, "%02X", Bytes[Index]);
    Text[kTextPosition[Index]] = Digits[0];
    Text[kTextPosition[Index] + 1] = Digits[1];
  }
  return Text;
}

// The caller must have checked that 16 bytes lie at Offset.
Guid Guid::At(ByteView Data, size_t Offset) {
  Guid G;
  std::memcpy(G.Bytes.data(), Data.data() + Offset, G.Bytes.size());
  return G;
}

Guid Guid::Of(const EFI_GUID &Value) {
  Guid G;
  std::memcpy(G.Bytes.data(), &Value, G.Bytes.size());
  return G;
}

std::optional<Guid> Guid::Parse(std::string_view Text) {
  if (Text.size() != 36) return std::nullopt;
  for (size_t Dash : {8, 13, 18, 23}) {
    if (Text[Dash] != '-') return std::nullopt;
  }
  Guid G;
  for (size_t Index = 0; Index < G.Bytes.size(); Index++) {
    const char *Digits = Text.data() + kTextPosition[Index];
    const auto [End, Error] = std::from_chars(Digits, Digits + 2, G.Bytes[Index], 16);
    // from_chars may stop after one digit, as with "4G", so the end is checked too.
    if (Error != std::errc() || End != Digits + 2) return std::nullopt;
  }
  return G;
}

bool Guid::IsAll(uint8_t Byte) const {
  for (uint8_t B : Bytes) {
    if (B != Byte) return false;
  }
  return true;
}

}  // namespace fw
