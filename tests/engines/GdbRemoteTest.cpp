// The remote protocol's framing as QEMU's stub speaks it: checksums and
// escapes out, run-length encoding and escapes in, registers little-endian.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// A stub that opens a packet and never ends it is an error once the bytes
// pass the limit, not a buffer that grows with them.
TEST(GdbRemote, APacketWithoutEndIsRefusedAtItsLimit) {
  const int Listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Listener, 0);
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  ASSERT_EQ(::bind(Listener, reinterpret_cast<sockaddr *>(&Address), sizeof Address), 0);
  ASSERT_EQ(::getsockname(Listener, reinterpret_cast<sockaddr *>(&Address), &Length), 0);
  ASSERT_EQ(::listen(Listener, 1), 0);
  std::thread Stub([Listener] {
    const int Peer = ::accept(Listener, nullptr, nullptr);
    const std::string Chunk(1 << 16, 'a');
    bool Open = ::write(Peer, "+$", 2) == 2;
    // Until the client hangs up (writes then fail), well past its limit.
    for (size_t Sent = 0; Open && Sent < (64u << 20); Sent += Chunk.size()) {
      Open = ::send(Peer, Chunk.data(), Chunk.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(Chunk.size());
    }
    ::close(Peer);
  });
  try {
    gdbremote::GdbRemote Remote(ntohs(Address.sin_port), std::chrono::milliseconds(5000));
    ADD_FAILURE() << "connected through a packet without end";
  } catch (const gdbremote::GdbError &E) {
    EXPECT_STREQ(E.what(), "gdb stub: more than 16 MiB received without the end of a packet");
  }
  Stub.join();
  ::close(Listener);
}

}  // namespace
