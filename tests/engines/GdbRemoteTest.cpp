// The remote protocol's framing as QEMU's stub speaks it: checksums and
// escapes out, run-length encoding and escapes in, registers little-endian.
#include <gtest/gtest.h>

#include "engines/ovmf/GdbRemote.h"

namespace {

TEST(GdbRemote, PacketsAreFramedWithTheirChecksumAndEscapes) {
  const struct {
    std::string Data, Packet;
  } Cases[] = {
      {"g", "$g#67"},
      {"", "$#00"},
      {"Z0,de9225b,1", "$Z0,de9225b,1#10"},
      {"a#b", "$a}\x03" "b#43"},  // '#' escaped as '}' followed by '#' ^ 0x20
      {"$}*", "$}\x04}]}\x0a#e2"},
  };
  for (const auto &C : Cases) EXPECT_EQ(gdbremote::FramePacket(C.Data), C.Packet) << C.Data;
}

TEST(GdbRemote, RepliesAreDecoded) {
  const struct {
    std::string Payload, Data;
  } Cases[] = {
      {"OK", "OK"},
      {"0* ", "0000"},  // '*' and ' ' (32 - 29 = 3): the previous character three more times
      {"ab*!c", "abbbbbc"},
      {"}\x03", "#"},
      {"T05thread:01;", "T05thread:01;"},
  };
  for (const auto &C : Cases) EXPECT_EQ(gdbremote::DecodePayload(C.Payload), C.Data) << C.Payload;
  EXPECT_THROW(gdbremote::DecodePayload("a*\x10"), gdbremote::GdbError);
}

TEST(GdbRemote, RegistersTravelLittleEndian) {
  EXPECT_EQ(gdbremote::LittleEndianHex(0x1122334455667788ull, 8), "8877665544332211");
  EXPECT_EQ(gdbremote::ParseLittleEndianHex("xx8877665544332211", 2, 8), 0x1122334455667788ull);
  EXPECT_THROW(gdbremote::ParseLittleEndianHex("887766", 0, 8), gdbremote::GdbError);
  EXPECT_THROW(gdbremote::ParseLittleEndianHex("zz", 0, 1), gdbremote::GdbError);
  std::string Raw;
  for (unsigned R = 0; R <= gdbremote::Rip; R++) Raw += gdbremote::LittleEndianHex(R * 0x100, 8);
  Raw += "ffffffff";  // eflags and what follows stay as they came
  gdbremote::RegisterFile File(Raw);
  EXPECT_EQ(File.Get(gdbremote::Rcx), 0x200u);
  File.Set(gdbremote::Rip, 0xDE9225D);
  EXPECT_EQ(File.Get(gdbremote::Rip), 0xDE9225Du);
  EXPECT_EQ(File.Raw().substr(16 * 17), "ffffffff");
  EXPECT_THROW(gdbremote::RegisterFile("00"), gdbremote::GdbError);
}

}  // namespace
