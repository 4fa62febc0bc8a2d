/*
 * Carries out an image's processor instructions on the simulated machine as their breakpoints stop
 * QEMU. AddImage plants the breakpoints and fills At, the map by address in which Serve looks up
 * the stopped RIP and which RemoveAll empties. Execute emulates the instruction and writes the
 * registers back, while native mode and plain-memory accesses let QEMU step the real one. Serve
 * needs the machine stopped, since it begins by reading the registers.
 */
#include "ProcessorStub.h"

#include <cstring>

namespace ovmf {

namespace {

using gdbremote::RegisterFile;
using Kind = ProcessorInstruction::Kind;

// In 64-bit mode CPUID, RDMSR and RDTSC clear the upper halves of the registers they fill.
uint64_t Low32(uint64_t Value) { return Value & 0xFFFFFFFFu; }

// The accumulator after an IN of Width bits: the upper bits of AX/AL kept,
// EAX zero-extended into RAX.
uint64_t WithAccumulator(uint64_t Rax, unsigned Width, uint32_t Value) {
  if (Width == 32) return Value;
  // For example, Width 8 gives the mask 0xFF: RAX 0x1122334455667788 with the value 0xAB becomes
  // 0x11223344556677AB.
  const uint64_t Mask = (uint64_t{1} << Width) - 1;
  return (Rax & ~Mask) | (Value & Mask);
}

uint16_t PortOf(const ProcessorInstruction &I, const RegisterFile &R) {
  return I.ImmediatePort ? I.Port : static_cast<uint16_t>(R.Get(gdbremote::Rdx));
}

// The accumulator's low Width bits, as OUT writes them.
uint32_t OutValue(const ProcessorInstruction &I, const RegisterFile &R) {
  const uint64_t Mask = I.Width == 32 ? 0xFFFFFFFFu : (uint64_t{1} << I.Width) - 1;
  return static_cast<uint32_t>(R.Get(gdbremote::Rax) & Mask);
}

}  // namespace

void ProcessorStub::AddImage(uint64_t Base, const std::vector<ProcessorInstruction> &Instructions) {
  for (const ProcessorInstruction &I : Instructions) {
    const uint64_t Address = Base + I.Rva;
    // An address added again keeps its one breakpoint, and only its instruction is replaced.
    if (At.count(Address) == 0) Gdb.InsertBreakpoint(Address);
    At[Address] = I;
  }
}

void ProcessorStub::RemoveAll() {
  for (const auto &[Address, Instruction] : At) Gdb.RemoveBreakpoint(Address);
  At.clear();
}

bool ProcessorStub::Serve() {
  RegisterFile R = Gdb.ReadRegisters();
  const auto It = At.find(R.Get(gdbremote::Rip));
  if (It == At.end()) return false;
  Count++;
  if (Native) {
    const ProcessorInstruction &I = It->second;
    // Recorded before the step: when the write ends the boot by throwing, the real OUT has not
    // run.
    if (I.What == Kind::Out) Machine.IoWrite(PortOf(I, R), I.Width, OutValue(I, R));
    StepNatively(R.Get(gdbremote::Rip));
    return true;
  }
  Execute(It->second, R);
  return true;
}

void ProcessorStub::Execute(const ProcessorInstruction &I, RegisterFile &R) {
  const uint64_t Rip = R.Get(gdbremote::Rip);
  // Splits a result into EDX:EAX, so 0x100000002 gives RAX 2 and RDX 1.
  const auto Pair = [&](uint64_t Value) {
    R.Set(gdbremote::Rax, Low32(Value));
    R.Set(gdbremote::Rdx, Value >> 32);
  };
  const uint16_t Port = PortOf(I, R);
  switch (I.What) {
    case Kind::Cpuid: {
      sim::CpuidRegisters C{R.Get(gdbremote::Rax), R.Get(gdbremote::Rbx), R.Get(gdbremote::Rcx), R.Get(gdbremote::Rdx),
                            R.Get(gdbremote::Rsi)};
      Machine.Cpuid(C);
      R.Set(gdbremote::Rax, Low32(C.Rax));
      R.Set(gdbremote::Rbx, Low32(C.Rbx));
      R.Set(gdbremote::Rcx, Low32(C.Rcx));
      R.Set(gdbremote::Rdx, Low32(C.Rdx));
      R.Set(gdbremote::Rsi, C.Rsi);
      break;
    }
    case Kind::Rdmsr: Pair(Machine.ReadMsr(static_cast<uint32_t>(R.Get(gdbremote::Rcx)))); break;
    case Kind::Wrmsr:
      Machine.WriteMsr(static_cast<uint32_t>(R.Get(gdbremote::Rcx)),
                       Low32(R.Get(gdbremote::Rdx)) << 32 | Low32(R.Get(gdbremote::Rax)));
      break;
    case Kind::Rdtsc: Pair(Machine.ReadTsc()); break;
    case Kind::In:
      R.Set(gdbremote::Rax, WithAccumulator(R.Get(gdbremote::Rax), I.Width, Machine.IoRead(Port, I.Width)));
      break;
    case Kind::Out: Machine.IoWrite(Port, I.Width, OutValue(I, R)); break;
    // The breakpoint stands at the routine's entry, with the address in RCX and a write's value in
    // RDX. These cases return early, past the RIP advance below.
    case Kind::MmioRead32:
    case Kind::MmioWrite32: {
      const uint64_t Address = R.Get(gdbremote::Rcx);
      if (!Machine.IsMmio(Address)) return StepNatively(Rip);  // plain memory: the routine runs as it is
      if (I.What == Kind::MmioRead32) return Return(R, Machine.MmioRead(Address, 32));
      const uint32_t Value = static_cast<uint32_t>(R.Get(gdbremote::Rdx));
      Machine.MmioWrite(Address, 32, Value);
      return Return(R, Value);
    }
  }
  // Resuming after the instruction keeps its breakpoint from being hit again at once.
  R.Set(gdbremote::Rip, Rip + I.Length);
  Gdb.WriteRegisters(R);
}

// The MMIO routines are leaf functions: the value in RAX, back to the caller.
void ProcessorStub::Return(RegisterFile &R, uint64_t Value) {
  // Does what RET does, so RSP must still point at the return address: nothing may have been
  // pushed since the call.
  const uint64_t Rsp = R.Get(gdbremote::Rsp);
  const std::vector<uint8_t> Slot = Gdb.ReadMemory(Rsp, 8);
  uint64_t ReturnAddress = 0;
  std::memcpy(&ReturnAddress, Slot.data(), 8);
  R.Set(gdbremote::Rax, Value);
  R.Set(gdbremote::Rip, ReturnAddress);
  R.Set(gdbremote::Rsp, Rsp + 8);
  Gdb.WriteRegisters(R);
}

void ProcessorStub::StepNatively(uint64_t Address) {
  // Left in place, the breakpoint would stop the step before the instruction ran; it goes back in
  // for the next pass.
  Gdb.RemoveBreakpoint(Address);
  Gdb.Step();
  Gdb.InsertBreakpoint(Address);
}

}  // namespace ovmf
