// Numbers as the rig writes them for people: 0x and upper-case hexadecimal
// digits, at least Digits of them ("0x1F", Hex(0x1F, 8) "0x0000001F").
#pragma once

#include <cstdint>
#include <string>

namespace support {

std::string Hex(uint64_t Value, int Digits = 0);

}  // namespace support
