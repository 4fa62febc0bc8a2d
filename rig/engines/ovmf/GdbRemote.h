// A client of the GDB remote serial protocol, as QEMU's gdb stub speaks it
// for an x86-64 guest: registers, memory, breakpoints, continue and
// interrupt. One TCP connection on the loopback interface; every wait has a
// timeout and every failure is a GdbError with what went wrong.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gdbremote {

struct GdbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The general registers in the stub's numbering: RAX RBX RCX RDX RSI RDI RBP
// RSP R8..R15, then RIP (16).
enum Register : unsigned { Rax = 0, Rbx, Rcx, Rdx, Rsi, Rdi, Rbp, Rsp, R8, R9, R10, R11, R12, R13, R14, R15, Rip };

// All registers as the stub sent them ('g'), the general ones readable and
// writable; written back whole ('G') in one exchange.
class RegisterFile {
 public:
  explicit RegisterFile(std::string Raw);
  uint64_t Get(Register R) const;
  void Set(Register R, uint64_t Value);
  const std::string &Raw() const { return Text; }

 private:
  std::string Text;
};

struct Stop {
  bool Exited = false;  // the machine ended (W or X reply, or the stub closed)
  unsigned Signal = 0;  // 5 (SIGTRAP) at a breakpoint, 2 after an interrupt
};

// The packet's frame and checksum ("$data#cs"); data escaped as the protocol requires.
std::string FramePacket(const std::string &Data);
// Decodes a reply's run-length encoding and escapes.
std::string DecodePayload(const std::string &Payload);
// Little-endian hexadecimal bytes of a value, as registers travel.
std::string LittleEndianHex(uint64_t Value, unsigned Bytes);
uint64_t ParseLittleEndianHex(const std::string &Hex, size_t Offset, unsigned Bytes);

// The most a reply may hold before its end: the largest the rig asks for (a
// memory read, hex-encoded) is far below it; a stub that sends more without
// ending the packet is broken, not buffered without end.
inline constexpr size_t kMaxPendingBytes = 16u << 20;

class GdbRemote {
 public:
  // Connects to 127.0.0.1:Port, retrying until Timeout (the stub may still be
  // starting) or until ServerAlive, when given, says the program serving it ended.
  GdbRemote(uint16_t Port, std::chrono::milliseconds Timeout, const std::function<bool()> &ServerAlive = {});
  ~GdbRemote();
  GdbRemote(const GdbRemote &) = delete;
  GdbRemote &operator=(const GdbRemote &) = delete;

  RegisterFile ReadRegisters();
  void WriteRegisters(const RegisterFile &Registers);
  std::vector<uint8_t> ReadMemory(uint64_t Address, size_t Length);
  void WriteMemory(uint64_t Address, const std::vector<uint8_t> &Bytes);
  void InsertBreakpoint(uint64_t Address);
  void RemoveBreakpoint(uint64_t Address);

  // Lets the machine run; the stop comes through WaitForStop.
  void Continue();
  // Runs one instruction and waits for its stop.
  Stop Step();
  // Asks a running machine to stop (the stop comes through WaitForStop).
  void Interrupt();
  // The next stop reply; empty when none came within Timeout.
  std::optional<Stop> WaitForStop(std::chrono::milliseconds Timeout);

 private:
  std::string Request(const std::string &Data);
  void Send(const std::string &Data);
  std::optional<std::string> Receive(std::chrono::milliseconds Timeout);
  bool Fill(std::chrono::milliseconds Timeout);

  int Socket = -1;
  std::string Pending;  // bytes received and not yet taken
  bool AckMode = true;
};

}  // namespace gdbremote
