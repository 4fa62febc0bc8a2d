/*
 * Talks to the stub over one loopback socket, with received bytes gathered in Pending until a
 * whole packet can be cut out. Commands with an immediate answer go through Request, which pairs
 * Send with Receive and turns error replies into GdbError. Continue and Interrupt only send; the
 * stop they lead to is collected by WaitForStop. A Request made while the machine runs could take
 * that stop reply for its own answer, so callers should collect the stop first.
 */
#include "GdbRemote.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

namespace gdbremote {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kReplyTimeout{10000};

std::string HexByte(uint8_t Byte) {
  char Text[3];
  std::snprintf(Text, sizeof Text, "%02x", Byte);
  return Text;
}

// Takes both cases. The 'x' digits with which the protocol marks an unavailable register throw
// here when that register is read.
unsigned HexDigit(char C) {
  if (C >= '0' && C <= '9') return static_cast<unsigned>(C - '0');
  if (C >= 'a' && C <= 'f') return static_cast<unsigned>(C - 'a' + 10);
  if (C >= 'A' && C <= 'F') return static_cast<unsigned>(C - 'A' + 10);
  throw GdbError(std::string("gdb stub: not a hexadecimal digit: '") + C + "'");
}

// A number as the remote protocol writes it: lower-case hexadecimal digits
// without a prefix.
std::string PacketNumber(uint64_t Value) {
  // Sixteen digits for the largest 64-bit value and the terminating zero.
  char Text[17];
  std::snprintf(Text, sizeof Text, "%llx", static_cast<unsigned long long>(Value));
  return Text;
}

std::vector<uint8_t> HexBytes(const std::string &Text) {
  if (Text.size() % 2 != 0) throw GdbError("gdb stub: odd number of hexadecimal digits in a reply");
  std::vector<uint8_t> Bytes;
  for (size_t Index = 0; Index < Text.size(); Index += 2) {
    Bytes.push_back(static_cast<uint8_t>(HexDigit(Text[Index]) << 4 | HexDigit(Text[Index + 1])));
  }
  return Bytes;
}

// Returns -1 when the connection fails, so that the constructor can try again; a failure to create
// a socket throws at once. Each attempt uses a new socket, which the caller owns on success.
int ConnectOnce(uint16_t Port) {
  const int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (S < 0) throw GdbError(std::string("gdb stub: socket: ") + std::strerror(errno));
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(S, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0) {
    // Every exchange is a small request and its reply: no coalescing delay.
    const int On = 1;
    ::setsockopt(S, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    return S;
  }
  ::close(S);
  return -1;
}

}  // namespace

// Escapes first and sums afterwards, because the checksum covers the bytes as sent. "OK" sums to
// 0x4f + 0x4b = 0x9a and becomes "$OK#9a"; a '#' in the data travels as '}' and 0x03.
std::string FramePacket(const std::string &Data) {
  std::string Body;
  for (char C : Data) {
    if (C == '$' || C == '#' || C == '}' || C == '*') {
      Body += '}';
      Body += static_cast<char>(C ^ 0x20);
    } else {
      Body += C;
    }
  }
  uint8_t Sum = 0;
  for (char C : Body) Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(C));
  return "$" + Body + "#" + HexByte(Sum);
}

std::string DecodePayload(const std::string &Payload) {
  std::string Out;
  for (size_t Index = 0; Index < Payload.size(); Index++) {
    const char C = Payload[Index];
    // Escapes are handled before runs, so an escaped '*' is not mistaken for a run marker. A '}'
    // or '*' at the very end is kept as an ordinary character.
    if (C == '}' && Index + 1 < Payload.size()) {
      Out += static_cast<char>(Payload[++Index] ^ 0x20);
    } else if (C == '*' && Index + 1 < Payload.size() && !Out.empty()) {
      // The count character holds the number of further copies plus 29. In "0* " the space is 32,
      // so three more zeros follow and the result is "0000".
      const int Repeat = static_cast<unsigned char>(Payload[++Index]) - 29;
      // A negative count would turn into a huge size in the append below.
      if (Repeat < 0) throw GdbError("gdb stub: a malformed run length in a reply");
      Out.append(static_cast<size_t>(Repeat), Out.back());
    } else {
      Out += C;
    }
  }
  return Out;
}

// Lowest byte first: 0x1234 in 2 bytes gives "3412". Bytes may be 8 at most, since the shift must
// stay below 64.
std::string LittleEndianHex(uint64_t Value, unsigned Bytes) {
  std::string Out;
  for (unsigned Index = 0; Index < Bytes; Index++) Out += HexByte(static_cast<uint8_t>(Value >> (8 * Index)));
  return Out;
}

// Offset counts characters of the text, not bytes of the value, so each byte advances it by two.
uint64_t ParseLittleEndianHex(const std::string &Text, size_t Offset, unsigned Bytes) {
  if (Text.size() < Offset + 2 * Bytes) throw GdbError("gdb stub: a register reply shorter than expected");
  uint64_t Value = 0;
  for (unsigned Index = 0; Index < Bytes; Index++) {
    const size_t At = Offset + 2 * Index;
    // The byte is widened to 64 bits before the shift; the upper four bytes would be lost in a
    // 32-bit value.
    Value |= uint64_t{HexDigit(Text[At]) << 4 | HexDigit(Text[At + 1])} << (8 * Index);
  }
  return Value;
}

// Tries at least once, even with a zero Timeout. ServerAlive is asked after each failed attempt,
// so a program that has ended is reported without waiting for the deadline.
GdbRemote::GdbRemote(uint16_t Port, std::chrono::milliseconds Timeout, const std::function<bool()> &ServerAlive) {
  const auto Deadline = Clock::now() + Timeout;
  while ((Socket = ConnectOnce(Port)) < 0) {
    if (ServerAlive && !ServerAlive()) throw GdbError("gdb stub: the program serving port " + std::to_string(Port) + " ended");
    if (Clock::now() >= Deadline) throw GdbError("gdb stub: no connection on port " + std::to_string(Port));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  try {
    // AckMode is still on for this exchange, so its reply is acknowledged before the mode changes.
    // A stub without the feature answers with an empty packet, and acknowledgements stay on.
    if (Request("QStartNoAckMode") == "OK") AckMode = false;
  } catch (...) {
    ::close(Socket);  // no destructor runs for a constructor that throws
    throw;
  }
}

GdbRemote::~GdbRemote() {
  if (Socket >= 0) ::close(Socket);
}

// Waits for data once and appends one read to Pending. False means that nothing came or a signal
// interrupted the wait, so callers loop against their own deadline.
bool GdbRemote::Fill(std::chrono::milliseconds Timeout) {
  pollfd P{Socket, POLLIN, 0};
  const int Ready = ::poll(&P, 1, static_cast<int>(Timeout.count()));
  if (Ready < 0 && errno != EINTR) throw GdbError(std::string("gdb stub: poll: ") + std::strerror(errno));
  if (Ready <= 0) return false;
  char Buffer[65536];
  const ssize_t Got = ::read(Socket, Buffer, sizeof Buffer);
  // Zero bytes after a successful poll is the end of the stream, not a quiet connection.
  if (Got <= 0) throw GdbError("gdb stub: the connection closed");
  Pending.append(Buffer, static_cast<size_t>(Got));
  if (Pending.size() > kMaxPendingBytes) {
    throw GdbError("gdb stub: more than " + std::to_string(kMaxPendingBytes >> 20) +
                   " MiB received without the end of a packet");
  }
  return true;
}

void GdbRemote::Send(const std::string &Data) {
  const std::string Packet = FramePacket(Data);
  if (::write(Socket, Packet.data(), Packet.size()) != static_cast<ssize_t>(Packet.size())) {
    throw GdbError(std::string("gdb stub: write: ") + std::strerror(errno));
  }
  if (!AckMode) return;
  const auto Deadline = Clock::now() + kReplyTimeout;
  // The first byte in Pending is taken as the acknowledgement, so in this mode no unread reply may
  // be left there when a packet is sent.
  while (Pending.empty()) {
    if (Clock::now() >= Deadline) throw GdbError("gdb stub: no acknowledgement of " + Data.substr(0, 32));
    Fill(std::chrono::milliseconds(100));
  }
  const char Ack = Pending[0];
  Pending.erase(0, 1);
  // A '-' asks for the packet again; here it ends the exchange with an error instead of a second
  // try.
  if (Ack != '+') throw GdbError("gdb stub: the packet " + Data.substr(0, 32) + " was refused");
}

// Looks in Pending before checking the time, so a packet already received is returned even with a
// zero Timeout. Bytes of an unfinished packet stay in Pending for the next call.
std::optional<std::string> GdbRemote::Receive(std::chrono::milliseconds Timeout) {
  const auto Deadline = Clock::now() + Timeout;
  for (;;) {
    const size_t Start = Pending.find('$');
    const size_t End = Start == std::string::npos ? std::string::npos : Pending.find('#', Start);
    // The '#' must be followed by its two checksum digits. For "$OK#9a" End is 3, so six bytes are
    // needed, and the payload is the two between '$' and '#'. Escaping keeps a literal '#' out of
    // the payload.
    if (End != std::string::npos && Pending.size() >= End + 3) {
      const std::string Payload = Pending.substr(Start + 1, End - Start - 1);
      // Drops anything ahead of the '$' too, such as a stray acknowledgement.
      Pending.erase(0, End + 3);
      if (AckMode && ::write(Socket, "+", 1) != 1) throw GdbError("gdb stub: cannot acknowledge a reply");
      return DecodePayload(Payload);
    }
    const auto Now = Clock::now();
    if (Now >= Deadline) return std::nullopt;
    Fill(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now));
  }
}

std::string GdbRemote::Request(const std::string &Data) {
  Send(Data);
  std::optional<std::string> Reply = Receive(kReplyTimeout);
  if (!Reply) throw GdbError("gdb stub: no reply to " + Data.substr(0, 32));
  // An error is 'E' and two digits, as in "E01". Hexadecimal data has an even length, so a
  // three-character reply cannot be confused with it.
  if (Reply->size() == 3 && (*Reply)[0] == 'E') throw GdbError("gdb stub: " + Data.substr(0, 32) + " answered " + *Reply);
  return *Reply;
}

RegisterFile::RegisterFile(std::string Raw) : Text(std::move(Raw)) {
  // Each register takes 16 digits and Rip has index 16, so 17 * 16 = 272 characters are required.
  // This check is what lets Set replace its digits without a test of its own.
  if (Text.size() < 16 * (Rip + 1)) throw GdbError("gdb stub: a register reply without the general registers");
}

uint64_t RegisterFile::Get(Register R) const { return ParseLittleEndianHex(Text, 16 * R, 8); }

// Replaces 16 digits with 16, so the offsets hold and whatever follows Rip goes back to the stub
// unchanged. Rbx, index 1, sits at offset 16. The machine sees the change only after
// WriteRegisters.
void RegisterFile::Set(Register R, uint64_t Value) { Text.replace(16 * R, 16, LittleEndianHex(Value, 8)); }

RegisterFile GdbRemote::ReadRegisters() { return RegisterFile(Request("g")); }

void GdbRemote::WriteRegisters(const RegisterFile &Registers) {
  const std::string Reply = Request("G" + Registers.Raw());
  if (Reply != "OK") throw GdbError("gdb stub: writing the registers answered " + Reply);
}

std::vector<uint8_t> GdbRemote::ReadMemory(uint64_t Address, size_t Length) {
  std::vector<uint8_t> Bytes = HexBytes(Request("m" + PacketNumber(Address) + "," + PacketNumber(Length)));
  // The protocol lets a stub return fewer bytes than asked for; callers get the full Length or an
  // error.
  if (Bytes.size() != Length) {
    throw GdbError("gdb stub: a memory read at 0x" + PacketNumber(Address) + " came back short");
  }
  return Bytes;
}

void GdbRemote::WriteMemory(uint64_t Address, const std::vector<uint8_t> &Bytes) {
  // Two bytes cc 90 at 0x1000 become "M1000,2:cc90".
  std::string Data = "M" + PacketNumber(Address) + "," + PacketNumber(Bytes.size()) + ":";
  for (uint8_t Byte : Bytes) Data += HexByte(Byte);
  if (Request(Data) != "OK") {
    throw GdbError("gdb stub: a memory write at 0x" + PacketNumber(Address) + " was refused");
  }
}

void GdbRemote::InsertBreakpoint(uint64_t Address) {
  // Type 0 is a software breakpoint, and the final 1 is its kind, on x86 a one-byte instruction.
  // An empty reply, meaning unsupported, fails here as well.
  if (Request("Z0," + PacketNumber(Address) + ",1") != "OK") {
    throw GdbError("gdb stub: no breakpoint at 0x" + PacketNumber(Address));
  }
}

void GdbRemote::RemoveBreakpoint(uint64_t Address) {
  if (Request("z0," + PacketNumber(Address) + ",1") != "OK") {
    throw GdbError("gdb stub: cannot remove the breakpoint at 0x" + PacketNumber(Address));
  }
}

// Does not use Request, because the answer comes only when the machine stops, which may be long
// after the reply timeout.
void GdbRemote::Continue() { Send("c"); }

Stop GdbRemote::Step() {
  Send("s");
  std::optional<Stop> Stopped = WaitForStop(kReplyTimeout);
  if (!Stopped) throw GdbError("gdb stub: a single step did not stop");
  return *Stopped;
}

// The interrupt is a bare byte outside the packet format, without frame, checksum or
// acknowledgement, so it bypasses Send.
void GdbRemote::Interrupt() {
  if (::write(Socket, "\x03", 1) != 1) throw GdbError("gdb stub: cannot interrupt the machine");
}

std::optional<Stop> GdbRemote::WaitForStop(std::chrono::milliseconds Timeout) {
  std::optional<std::string> Reply;
  try {
    Reply = Receive(Timeout);
  } catch (const GdbError &) {
    // With part of a packet still in Pending, the failure is passed on as an error instead of
    // being read as the machine's end.
    if (Pending.empty()) return Stop{true, 0};  // the stub went away with the machine
    throw;
  }
  // No packet in time is not an error: the machine is still running and the caller may wait again.
  if (!Reply) return std::nullopt;
  if (Reply->empty()) throw GdbError("gdb stub: an empty stop reply");
  const char Kind = (*Reply)[0];
  if (Kind == 'W' || Kind == 'X') return Stop{true, 0};
  // "T05" gives signal 5. A 'T' reply may carry more fields after the two digits; they are not
  // read.
  if ((Kind == 'T' || Kind == 'S') && Reply->size() >= 3) {
    return Stop{false, HexDigit((*Reply)[1]) << 4 | HexDigit((*Reply)[2])};
  }
  throw GdbError("gdb stub: an unexpected stop reply: " + Reply->substr(0, 32));
}

}  // namespace gdbremote
