// The emulated CPU's view of the platform's Machine: sizes in bytes become
// widths in bits, and an 8-byte device access becomes two 4-byte ones.
#pragma once

#include "sim/Machine.h"
#include "EmuCpu.h"

namespace image {

// Holds only a reference, so the Machine must outlive the bridge.
class MachineBridge final : public MachinePort {
 public:
  explicit MachineBridge(sim::Machine &M) : M(M) {}

  void Cpuid(CpuidRegisters &R) override {
    sim::CpuidRegisters Regs{R.Rax, R.Rbx, R.Rcx, R.Rdx, R.Rsi};
    M.Cpuid(Regs);
    // Copied back whole, RSI included, so that the machine's changes reach the CPU's registers.
    R = {Regs.Rax, Regs.Rbx, Regs.Rcx, Regs.Rdx, Regs.Rsi};
  }
  uint32_t PortRead(uint16_t Port, unsigned Size) override { return M.IoRead(Port, Size * 8); }
  void PortWrite(uint16_t Port, unsigned Size, uint32_t Value) override { M.IoWrite(Port, Size * 8, Value); }
  uint64_t ReadMsr(uint32_t Index) override { return M.ReadMsr(Index); }
  void WriteMsr(uint32_t Index, uint64_t Value) override { M.WriteMsr(Index, Value); }
  uint64_t ReadTsc() override { return M.ReadTsc(); }
  void Pause() override { M.Pause(); }
  uint64_t MmioRead(uint64_t Address, unsigned Size) override {
    // Up to 4 bytes go through as one access: a Size of 2 is a width of 16.
    if (Size <= 4) return M.MmioRead(Address, Size * 8);
    uint64_t Low = M.MmioRead(Address, 32);
    // The high half is widened before the shift, which would otherwise push it out of 32 bits. Low
    // 0x11111111 and high 0x22222222 give 0x2222222211111111.
    return Low | uint64_t{M.MmioRead(Address + 4, 32)} << 32;
  }
  void MmioWrite(uint64_t Address, unsigned Size, uint64_t Value) override {
    if (Size <= 4) return M.MmioWrite(Address, Size * 8, static_cast<uint32_t>(Value));
    // The low half goes first, as in MmioRead; a device may act on each write, so the order
    // matters.
    M.MmioWrite(Address, 32, static_cast<uint32_t>(Value));
    M.MmioWrite(Address + 4, 32, static_cast<uint32_t>(Value >> 32));
  }

 private:
  sim::Machine &M;
};

}  // namespace image
