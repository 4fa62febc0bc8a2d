/*
 * Turns the text form of a GUID into an EFI_GUID in two steps: the hex pairs become 16 bytes in
 * reading order, then the fields are put together from those bytes.
 */
#include "GuidUtil.h"

#include <cctype>

namespace sim {

std::optional<EFI_GUID> ParseGuid(std::string_view Text) {
  if (Text.size() != 36 || Text[8] != '-' || Text[13] != '-' || Text[18] != '-' || Text[23] != '-') {
    return std::nullopt;
  }
  uint8_t Bytes[16];
  size_t Out = 0;
  for (size_t I = 0; I < Text.size();) {
    if (Text[I] == '-') {
      I++;
      continue;
    }
    // Testing both digits first keeps out text that std::stoi would accept or throw on, such as
    // "+1" or "zz".
    if (I + 1 >= Text.size() || !std::isxdigit(static_cast<unsigned char>(Text[I])) ||
        !std::isxdigit(static_cast<unsigned char>(Text[I + 1]))) {
      return std::nullopt;
    }
    Bytes[Out++] = static_cast<uint8_t>(std::stoi(std::string(Text.substr(I, 2)), nullptr, 16));
    I += 2;
  }
  EFI_GUID G;
  // The first three fields are numbers written high digit first, so "12345678" gives 0x12345678 on
  // any host.
  G.Data1 = (uint32_t(Bytes[0]) << 24) | (uint32_t(Bytes[1]) << 16) | (uint32_t(Bytes[2]) << 8) | Bytes[3];
  G.Data2 = static_cast<uint16_t>((Bytes[4] << 8) | Bytes[5]);
  G.Data3 = static_cast<uint16_t>((Bytes[6] << 8) | Bytes[7]);
  for (int K = 0; K < 8; K++) G.Data4[K] = Bytes[8 + K];
  return G;
}

}  // namespace sim
