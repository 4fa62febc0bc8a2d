/*
 * Formats numbers as zero-padded hexadecimal; the 24-byte buffer has room for 21 digits.
 */
#include "Hex.h"

#include <cstdio>

namespace support {

std::string Hex(uint64_t Value, int Digits) {
  char Text[24];
  std::snprintf(Text, sizeof Text, "0x%0*llX", Digits, static_cast<unsigned long long>(Value));
  return Text;
}

}  // namespace support
