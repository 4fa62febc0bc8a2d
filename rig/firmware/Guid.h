// A GUID as firmware stores it (16 bytes, the first three fields
// little-endian), with its registry text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Bytes.h"
#include "uefi/UefiBaseType.h"

namespace fw {

struct Guid {
  std::array<uint8_t, 16> Bytes{};

  bool operator==(const Guid &) const = default;
  // "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
  std::string Text() const;

  static Guid At(ByteView Data, size_t Offset);
  static Guid Of(const EFI_GUID &Value);
  // The registry form, in either case; nothing else.
  static std::optional<Guid> Parse(std::string_view Text);
  bool IsAll(uint8_t Byte) const;
};

}  // namespace fw
