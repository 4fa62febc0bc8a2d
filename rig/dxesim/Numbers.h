// Integers as users write them: decimal or 0x-prefixed hexadecimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/Hex.h"

namespace dxesim {

// The value of "123", "0x7B" or "0X7b", if the whole text is one such number
// that fits in 64 bits.
std::optional<uint64_t> ParseUnsigned(std::string_view Text);

// "0x" followed by the value in upper-case hexadecimal, at least Digits digits.
using support::Hex;

// An EFI_STATUS as its name where it has one ("EFI_NOT_FOUND"), else in hex.
std::string StatusName(uint64_t Status);
// The status named ("EFI_OUT_OF_RESOURCES", "OUT_OF_RESOURCES") or a number.
std::optional<uint64_t> ParseStatus(std::string_view Text);

}  // namespace dxesim
