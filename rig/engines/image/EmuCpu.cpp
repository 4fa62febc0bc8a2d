/*
 * Runs x86-64 image code on a Unicorn CPU that sees RAM at its host addresses, and turns device
 * accesses and firmware services into calls on a machine port and a service handler. A call builds
 * an MS x64 frame that returns to a trap address, where emulation stops and RAX holds the result.
 * Hooks park the first exception in Pending and stop the emulator; Run rethrows it once Unicorn's
 * C frames are gone. Invalid accesses wait in Access, to be delivered to the image's exception
 * handler or thrown as CpuFault. Calls may nest: the outermost resets the shared state, inner ones
 * save and restore the registers.
 */
#include "EmuCpu.h"

#include "support/Hex.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/DriverFault.h"
#include "uefi/Protocol/Cpu.h"

namespace image {
namespace {

using support::Hex;

// A stub's address encodes its service number: stub 3 lies at the stub base + 24, and OnService
// divides the offset by 8 to get 3 back.
constexpr uint64_t StubSpacing = 8;
constexpr uint8_t OpRet = 0xC3;
constexpr uint8_t OpInt3 = 0xCC;
// Above the first frame: room the callee may read (its home area and stack
// arguments) and the stub may read when it takes stack arguments.
constexpr uint64_t StackSlack = 512;
// Below the frame of an interrupted call before a nested one starts.
constexpr uint64_t NestedGap = 128;

CpuAccess AccessOf(int Type) {
  switch (Type) {
    case UC_MEM_READ_UNMAPPED: case UC_MEM_READ_PROT: return CpuAccess::Read;
    case UC_MEM_WRITE_UNMAPPED: case UC_MEM_WRITE_PROT: return CpuAccess::Write;
    case UC_MEM_FETCH_UNMAPPED: case UC_MEM_FETCH_PROT: return CpuAccess::Fetch;
    default: return CpuAccess::None;
  }
}

const char *AccessName(int Type) {
  switch (Type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "fetch from unmapped memory";
    case UC_MEM_READ_PROT: return "read of protected memory";
    case UC_MEM_WRITE_PROT: return "write to protected memory";
    case UC_MEM_FETCH_PROT: return "fetch from protected memory";
    default: return "invalid memory access";
  }
}

uint64_t Reg(uc_engine *Uc, int Id) {
  // Starts at zero because Unicorn writes just the register's own width, two bytes for a segment
  // selector; the upper bytes would otherwise be garbage.
  uint64_t Value = 0;
  uc_reg_read(Uc, Id, &Value);
  return Value;
}

void SetReg(uc_engine *Uc, int Id, uint64_t Value) { uc_reg_write(Uc, Id, &Value); }

// Bits 63:47 all equal: an address x86-64 can translate at all.
bool Canonical(uint64_t Address) {
  // 0x00007FFFFFFFFFFF gives 0 and 0xFFFF800000000000 gives 0x1FFFF, both canonical;
  // 0x0000800000000000 gives 1 and is not.
  const uint64_t Top = Address >> 47;
  return Top == 0 || Top == 0x1FFFF;
}

// The general registers of a context, in its order from Rdi, and RSP's place.
constexpr int kContextRegisters[] = {UC_X86_REG_RDI, UC_X86_REG_RSI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                                     UC_X86_REG_RBX, UC_X86_REG_RDX, UC_X86_REG_RCX, UC_X86_REG_RAX,
                                     UC_X86_REG_R8,  UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                                     UC_X86_REG_R12, UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15};
// What the processor pushes before the handler's stub saves the context:
// SS, RSP, RFLAGS, CS, RIP and an error code.
constexpr uint64_t kInterruptFrame = 6 * 8;

EFI_SYSTEM_CONTEXT_X64 CaptureContext(uc_engine *Uc, uint64_t Rip, uint64_t ErrorCode) {
  // Zeroed first, so the fields not filled below, such as the debug registers and the FXSAVE area,
  // reach the handler as zero.
  EFI_SYSTEM_CONTEXT_X64 Context{};
  Context.ExceptionData = ErrorCode;
  Context.Rip = Rip;
  Context.Rflags = Reg(Uc, UC_X86_REG_EFLAGS);
  Context.Cr0 = Reg(Uc, UC_X86_REG_CR0);
  Context.Cr2 = Reg(Uc, UC_X86_REG_CR2);
  Context.Cr3 = Reg(Uc, UC_X86_REG_CR3);
  Context.Cr4 = Reg(Uc, UC_X86_REG_CR4);
  Context.Cs = Reg(Uc, UC_X86_REG_CS);
  Context.Ss = Reg(Uc, UC_X86_REG_SS);
  Context.Ds = Reg(Uc, UC_X86_REG_DS);
  Context.Es = Reg(Uc, UC_X86_REG_ES);
  Context.Fs = Reg(Uc, UC_X86_REG_FS);
  Context.Gs = Reg(Uc, UC_X86_REG_GS);
  // Treats the sixteen fields from Rdi on as an array. The table must keep the structure's order,
  // or the handler sees one register's value under another's name.
  UINT64 *General = &Context.Rdi;
  for (size_t I = 0; I < std::size(kContextRegisters); I++) General[I] = Reg(Uc, kContextRegisters[I]);
  return Context;
}

// The control, debug and segment registers and the FXSAVE area are the
// emulator's own and are not taken back.
void ResumeContext(uc_engine *Uc, const EFI_SYSTEM_CONTEXT_X64 &Context) {
  const UINT64 *General = &Context.Rdi;
  // The table includes RSP, so this also drops the frame Deliver built and returns to the stack
  // the handler left in the context.
  for (size_t I = 0; I < std::size(kContextRegisters); I++) SetReg(Uc, kContextRegisters[I], General[I]);
  SetReg(Uc, UC_X86_REG_EFLAGS, Context.Rflags);
  SetReg(Uc, UC_X86_REG_RIP, Context.Rip);
}

// A saved CPU context, restored when a nested call ends however it ends.
class SavedContext {
 public:
  explicit SavedContext(uc_engine *Uc) : Uc(Uc) {
    if (uc_context_alloc(Uc, &Context) != UC_ERR_OK || uc_context_save(Uc, Context) != UC_ERR_OK)
      throw std::runtime_error("emulated CPU: cannot save the context for a nested call");
  }
  ~SavedContext() {
    // Puts back registers, not memory: what the nested call wrote stays written, and Deliver
    // relies on that to read the handler's changes.
    uc_context_restore(Uc, Context);
    uc_context_free(Context);
  }
  SavedContext(const SavedContext &) = delete;
  SavedContext &operator=(const SavedContext &) = delete;

 private:
  uc_engine *Uc;
  uc_context *Context = nullptr;
};

}  // namespace

// The user pointer of a register window's callbacks. Unicorn passes them an offset into the
// window, so Base is needed to rebuild the address the machine expects.
struct EmuCpu::MmioWindow {
  EmuCpu *Cpu;
  MachinePort *Machine;
  uint64_t Base;
};

// Unicorn calls these with C frames above them: nothing may propagate out.
struct EmuCpu::Hooks {
  static void Code(uc_engine *, uint64_t Address, uint32_t Size, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      Cpu->OnInstruction(Address, Size);
    } catch (...) {
      Cpu->Capture();
    }
  }
  static int Cpuid(uc_engine *Uc, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      CpuidRegisters R{Reg(Uc, UC_X86_REG_RAX), Reg(Uc, UC_X86_REG_RBX), Reg(Uc, UC_X86_REG_RCX),
                       Reg(Uc, UC_X86_REG_RDX), Reg(Uc, UC_X86_REG_RSI)};
      Cpu->Machine.Cpuid(R);
      // CPUID clears the upper halves of its four result registers in 64-bit mode. RSI is no
      // result of the instruction, so it goes back at full width.
      SetReg(Uc, UC_X86_REG_RAX, R.Rax & 0xFFFFFFFF);
      SetReg(Uc, UC_X86_REG_RBX, R.Rbx & 0xFFFFFFFF);
      SetReg(Uc, UC_X86_REG_RCX, R.Rcx & 0xFFFFFFFF);
      SetReg(Uc, UC_X86_REG_RDX, R.Rdx & 0xFFFFFFFF);
      SetReg(Uc, UC_X86_REG_RSI, R.Rsi);
    } catch (...) {
      Cpu->Capture();
    }
    return 1;  // the hook replaced the instruction
  }
  static uint32_t In(uc_engine *, uint32_t Port, int Size, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      return Cpu->Machine.PortRead(static_cast<uint16_t>(Port), static_cast<unsigned>(Size));
    } catch (...) {
      Cpu->Capture();
      // A placeholder: Capture has asked for a stop, and Run throws the parked exception rather
      // than returning a result.
      return 0;
    }
  }
  static void Out(uc_engine *, uint32_t Port, int Size, uint32_t Value, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      Cpu->Machine.PortWrite(static_cast<uint16_t>(Port), static_cast<unsigned>(Size), Value);
    } catch (...) {
      Cpu->Capture();
    }
  }
  // An exception the translator raised (#DE at the instruction, #BP and
  // INT n after it, as x86-64 reports them) or a fault without a handler.
  static void Interrupt(uc_engine *Uc, uint32_t Number, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      uint64_t Rip = Reg(Uc, UC_X86_REG_RIP);
      // Deliver runs the handler as a nested call inside this hook. On success it has already
      // loaded the registers the handler left, RIP included; without a handler the exception
      // becomes the call's fault.
      if (!Cpu->Deliver(Number, Rip, 0)) Cpu->Fault(sim::ExceptionName(Number), Rip);
    } catch (...) {
      Cpu->Capture();
    }
  }
  static bool Invalid(uc_engine *Uc, uc_mem_type Type, uint64_t Address, int Size, int64_t,
                      void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    // Keeps the first access until DeliverStop or ThrowFromStop takes it. Returning false leaves
    // the access unresolved, so uc_emu_start ends with an error and Run looks here for the cause.
    if (!Cpu->Access.Seen) Cpu->Access = {true, Type, Address, Size, Reg(Uc, UC_X86_REG_RIP)};
    return false;
  }
  static void Access(uc_engine *, uc_mem_type Type, uint64_t Address, int Size, int64_t, void *User) {
    auto *Cpu = static_cast<EmuCpu *>(User);
    try {
      Cpu->OnAccess(Type == UC_MEM_WRITE, Address, Size);
    } catch (...) {
      Cpu->Capture();
    }
  }
  static uint64_t MmioRead(uc_engine *, uint64_t Offset, unsigned Size, void *User) {
    auto *W = static_cast<MmioWindow *>(User);
    try {
      return W->Machine->MmioRead(W->Base + Offset, Size);
    } catch (...) {
      W->Cpu->Capture();
      return 0;
    }
  }
  static void MmioWrite(uc_engine *, uint64_t Offset, unsigned Size, uint64_t Value, void *User) {
    auto *W = static_cast<MmioWindow *>(User);
    try {
      W->Machine->MmioWrite(W->Base + Offset, Size, Value);
    } catch (...) {
      W->Cpu->Capture();
    }
  }
};


EmuCpu::EmuCpu(MachinePort &Machine, ServiceHandler Services, CpuOptions Options)
    : Machine(Machine),
      Services(std::move(Services)),
      Options(Options) {
  // The CPU must be open before Obtain, which may map memory into it, and the stub region must
  // exist before BuildStubs fills it.
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &Uc), "open an x86-64 CPU");
  Stack = Obtain(Options.StackSize + StackSlack);
  // One slot per service, one for the return trap and one spare. Ten services take 12 * 8 = 96
  // bytes, which Obtain rounds up to whole pages.
  Stubs = Obtain((Options.ServiceCount + 2) * StubSpacing);
  BuildStubs();
  InstallHooks();
}

EmuCpu::Region EmuCpu::Obtain(uint64_t Size) {
  Size = PageRoundUp(Size);
  if (Options.Carve) {
    // Carved memory is not mapped here: it must be mapped into this CPU through MapIdentity before
    // code runs on it. Owned memory is mapped right below.
    uint64_t Base = Options.Carve(Size);
    if (Base % PageSize != 0) throw std::invalid_argument("emulated CPU: carved memory is not page aligned");
    return {Base, Size};
  }
  Owned.emplace_back(Size);
  MapIdentity(Owned.back().Address(), Size);
  return {Owned.back().Address(), Size};
}

EmuCpu::~EmuCpu() {
  if (Uc) uc_close(Uc);
}

void EmuCpu::Check(int Err, const char *What) const {
  if (Err != UC_ERR_OK)
    throw std::runtime_error(std::string("emulated CPU: cannot ") + What + ": " +
                             uc_strerror(static_cast<uc_err>(Err)));
}

void EmuCpu::BuildStubs() {
  std::memset(Stubs.Data(), OpInt3, Stubs.Size);
  // The code hook runs the service before the stub's own instruction executes; this RET then takes
  // the image back to its caller with RAX already set.
  for (uint32_t I = 0; I < Options.ServiceCount; ++I) Stubs.Data()[I * StubSpacing] = OpRet;
  // The slot after the last service: with ten services the trap is at base + 80. Run passes it to
  // Unicorn as the address to stop at.
  ReturnTrap = Stubs.Base + uint64_t{Options.ServiceCount} * StubSpacing;
}

void EmuCpu::InstallHooks() {
  auto Add = [&](int Type, void *Callback, uint64_t Begin, uint64_t End, int Instruction = 0) {
    uc_hook Handle;
    // Instruction hooks take the instruction's id as an extra variadic argument; the other hook
    // types must be added without it.
    int Err = Instruction ? uc_hook_add(Uc, &Handle, Type, Callback, this, Begin, End, Instruction)
                          : uc_hook_add(Uc, &Handle, Type, Callback, this, Begin, End);
    Check(Err, "install a hook");
    HookHandles.push_back(Handle);
  };
  // A begin above the end, here 1 and 0, is Unicorn's way to ask for a hook at every address.
  Add(UC_HOOK_CODE, reinterpret_cast<void *>(&Hooks::Code), 1, 0);
  Add(UC_HOOK_INTR, reinterpret_cast<void *>(&Hooks::Interrupt), 1, 0);
  Add(UC_HOOK_MEM_INVALID, reinterpret_cast<void *>(&Hooks::Invalid), 1, 0);
  Add(UC_HOOK_INSN, reinterpret_cast<void *>(&Hooks::Cpuid), 1, 0, UC_X86_INS_CPUID);
  Add(UC_HOOK_INSN, reinterpret_cast<void *>(&Hooks::In), 1, 0, UC_X86_INS_IN);
  Add(UC_HOOK_INSN, reinterpret_cast<void *>(&Hooks::Out), 1, 0, UC_X86_INS_OUT);
  // Unicorn's end address is inclusive, hence the - 1: a shadow range from 0x1000 up to 0x2000 is
  // hooked through 0x1FFF.
  if (Options.Shadow && Options.ShadowEnd > Options.ShadowBegin)
    Add(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Hooks::Access), Options.ShadowBegin,
        Options.ShadowEnd - 1);
}

void EmuCpu::WatchShadow(uint64_t Address, uint64_t Size) {
  // An empty range must not reach Unicorn: its end would be Address - 1, below its begin, and the
  // hook would fire on every access.
  if (!Options.Shadow || Size == 0) return;
  uc_hook Handle;
  Check(uc_hook_add(Uc, &Handle, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(&Hooks::Access), this,
                    Address, Address + Size - 1),
        "install a hook");
  HookHandles.push_back(Handle);
}

void EmuCpu::OnAccess(bool Write, uint64_t Address, int Size) {
  // The shadow callback answers null for a permitted access, otherwise a phrase for what was
  // touched, which goes into the report.
  const char *What = Options.Shadow(Address, static_cast<uint64_t>(Size));
  if (What == nullptr) return;
  Fault(std::string(Write ? "write to " : "read of ") + What + ": " + std::to_string(Size) + " bytes at " +
            Hex(Address),
        Reg(Uc, UC_X86_REG_RIP), Write ? CpuAccess::Write : CpuAccess::Read, Address);
}

// Maps host memory at its own address, so a pointer means the same to the image and the host, and
// hooks can read instruction bytes directly. Unicorn does not copy the memory: it must outlive its
// use by this CPU.
void EmuCpu::MapIdentity(uint64_t Address, uint64_t Size) {
  if (Address % PageSize != 0 || Size % PageSize != 0 || Size == 0)
    throw std::invalid_argument("emulated CPU: identity mapping " + Hex(Address) + "+" + Hex(Size) +
                                " is not page aligned");
  Check(uc_mem_map_ptr(Uc, Address, Size, UC_PROT_ALL, reinterpret_cast<void *>(Address)),
        "map identity memory");
}

void EmuCpu::MapMmio(uint64_t Address, uint64_t Size) {
  // Each window is allocated on its own because Unicorn keeps the raw pointer: growing the vector
  // must not move it.
  Mmio.push_back(std::make_unique<MmioWindow>(MmioWindow{this, &Machine, Address}));
  Check(uc_mmio_map(Uc, Address, Size, &Hooks::MmioRead, Mmio.back().get(), &Hooks::MmioWrite,
                    Mmio.back().get()),
        "map a device register window");
}

void EmuCpu::AddCode(support::AddressRange Range) {
  Code.push_back(Range);
  // The bytes were written by the host, behind the translator's back.
  uc_ctl_remove_cache(Uc, Range.Begin, Range.End);
}

uint64_t EmuCpu::ServiceStub(uint32_t Service) const {
  if (Service >= Options.ServiceCount)
    throw std::out_of_range("emulated CPU: no stub for service " + std::to_string(Service));
  return Stubs.Base + uint64_t{Service} * StubSpacing;
}

bool EmuCpu::InCode(uint64_t Address) {
  // Runs for each instruction, so the range that matched last is tried before the list is
  // searched.
  if (LastCode.Contains(Address)) return true;
  for (const support::AddressRange &R : Code)
    if (R.Contains(Address)) {
      LastCode = R;
      return true;
    }
  return false;
}

bool EmuCpu::InStubs(uint64_t Address) const {
  return Address >= Stubs.Base && Address < Stubs.Base + Stubs.Size;
}

namespace {

// A REP-prefixed string instruction (MOVS, STOS, CMPS, SCAS, LODS, INS,
// OUTS), after any operand-size, address-size, segment or REX prefixes.
bool IsRepeatedString(const uint8_t *Op, uint32_t Size) {
  bool Repeated = false;
  for (uint32_t Index = 0; Index < Size; ++Index) {
    const uint8_t Byte = Op[Index];
    if (Byte == 0xF2 || Byte == 0xF3) {
      Repeated = true;
    } else if (!(Byte == 0x66 || Byte == 0x67 || (Byte >= 0x40 && Byte <= 0x4F) || Byte == 0x26 ||
                 Byte == 0x2E || Byte == 0x36 || Byte == 0x3E || Byte == 0x64 || Byte == 0x65)) {
      // The first byte that is no prefix decides. F3 48 A5 (REP MOVSQ) gives true; F3 90 (PAUSE)
      // gives false. The ranges leave out A8 and A9, which are TEST.
      return Repeated && ((Byte >= 0x6C && Byte <= 0x6F) || (Byte >= 0xA4 && Byte <= 0xA7) || (Byte >= 0xAA && Byte <= 0xAF));
    }
  }
  return false;
}

}  // namespace

// The translator runs a REP string instruction one iteration at a time and
// calls the code hook for each: the image executes it once, so it is counted
// once, while every iteration still counts towards the runaway limit.
void EmuCpu::OnInstruction(uint64_t Address, uint32_t Size) {
  // The same address twice is not enough to mean a REP iteration: a jump to itself repeats too,
  // and each pass of it is a real instruction. Hence the opcode check below.
  const bool Again = Address == Previous;
  Previous = Address;
  if (InCode(Address)) {
    if (!Again || !IsRepeatedString(reinterpret_cast<const uint8_t *>(Address), Size)) ++Counted;
    // With a limit of 100 the 101st instruction faults. Nested calls add to the same count.
    if (++Executed > Limit)
      return Fault("instruction limit of " + std::to_string(Limit) + " reached",
                   Address);
    // The machine has done the instruction's work, so RIP moves past it and the translator does
    // not run it as well.
    if (Intercept(Address, Size)) SetReg(Uc, UC_X86_REG_RIP, Address + Size);
    return;
  }
  // Reaching the trap is a normal return. Its slot number equals ServiceCount, so the test below
  // would report it as stray execution.
  if (Address == ReturnTrap) return;
  uint64_t Offset = Address - Stubs.Base;
  // InStubs comes first because Offset wraps for addresses below the stubs. Base + 16 is service
  // 2; base + 17 is inside a slot and faults.
  if (InStubs(Address) && Offset % StubSpacing == 0 && Offset / StubSpacing < Options.ServiceCount)
    return OnService(Address);
  Fault("execution outside the image's code", Address, CpuAccess::Fetch, Address);
}

// RDMSR, WRMSR, RDTSC and PAUSE run silently in the translator: emulate them
// here through the machine and step over them.
bool EmuCpu::Intercept(uint64_t Address, uint32_t Size) {
  const auto *Op = reinterpret_cast<const uint8_t *>(Address);
  // Size 2 admits just the bare encodings and guarantees that both opcode bytes can be read.
  if (Size != 2 || (Op[0] != 0x0F && Op[0] != 0xF3)) return false;
  auto Low = [&](int Id) { return Reg(Uc, Id) & 0xFFFFFFFF; };
  // Splits a value as RDMSR and RDTSC return it: 0x1122334455667788 puts 0x55667788 in RAX and
  // 0x11223344 in RDX.
  auto SetPair = [&](uint64_t Value) {
    SetReg(Uc, UC_X86_REG_RAX, Value & 0xFFFFFFFF);
    SetReg(Uc, UC_X86_REG_RDX, Value >> 32);
  };
  if (Op[0] == 0x0F && Op[1] == 0x32) {
    SetPair(Machine.ReadMsr(static_cast<uint32_t>(Low(UC_X86_REG_RCX))));
  } else if (Op[0] == 0x0F && Op[1] == 0x30) {
    Machine.WriteMsr(static_cast<uint32_t>(Low(UC_X86_REG_RCX)),
                     (Low(UC_X86_REG_RDX) << 32) | Low(UC_X86_REG_RAX));
  } else if (Op[0] == 0x0F && Op[1] == 0x31) {
    SetPair(Machine.ReadTsc());
  } else if (Op[0] == 0xF3 && Op[1] == 0x90) {
    Machine.Pause();
  } else {
    return false;
  }
  return true;
}

void EmuCpu::OnService(uint64_t Address) {
  uint32_t Service = static_cast<uint32_t>((Address - Stubs.Base) / StubSpacing);
  std::array<uint64_t, MaxServiceArguments> Args{};
  Args[0] = Reg(Uc, UC_X86_REG_RCX);
  Args[1] = Reg(Uc, UC_X86_REG_RDX);
  Args[2] = Reg(Uc, UC_X86_REG_R8);
  Args[3] = Reg(Uc, UC_X86_REG_R9);
  // [RSP] is the return address, then the 32-byte home area, then argument 5.
  uint64_t Rsp = Reg(Uc, UC_X86_REG_RSP);
  size_t Count = std::clamp<size_t>(Options.ServiceArguments, 4, Args.size());
  // Argument 5 (K = 4) is at RSP + 40 and argument 6 at RSP + 48. The configured count is read for
  // each service, whether it takes that many or not.
  for (size_t K = 4; K < Count; ++K)
    uc_mem_read(Uc, Rsp + 8 + 32 + 8 * (K - 4), &Args[K], 8);  // unmapped reads leave 0
  // The handler may call back into the image through Call, which restores the registers when it
  // ends; RAX is therefore set after the handler returns.
  uint64_t Result = Services(Service, Args.data());
  SetReg(Uc, UC_X86_REG_RAX, Result);
}

void EmuCpu::EnterFrame(std::span<const uint64_t> Arguments, uint64_t Below) {
  size_t OnStack = Arguments.size() > 4 ? Arguments.size() - 4 : 0;
  // Home area plus stack arguments, rounded up to 16. Six arguments give 32 + 16 = 48 bytes, with
  // arguments 5 and 6 at CallSp + 32 and + 40.
  uint64_t Area = (32 + 8 * OnStack + 15) & ~uint64_t{15};
  uint64_t CallSp = ((Below & ~uint64_t{15}) - Area);  // 16-byte aligned at the call
  // Checked before anything is written: the copies below go through host pointers, where no
  // emulated fault would stop an overrun of the stack region.
  if (CallSp - 8 < Stack.Base + 64)
    throw std::runtime_error("emulated CPU: stack exhausted by nested calls");
  for (size_t K = 0; K < OnStack; ++K)
    std::memcpy(reinterpret_cast<void *>(CallSp + 32 + 8 * K), &Arguments[4 + K], 8);
  // The return address sits 8 below the aligned CallSp, just as a CALL instruction would leave it
  // on entry.
  uint64_t EntrySp = CallSp - 8;
  std::memcpy(reinterpret_cast<void *>(EntrySp), &ReturnTrap, 8);
  const int Regs[4] = {UC_X86_REG_RCX, UC_X86_REG_RDX, UC_X86_REG_R8, UC_X86_REG_R9};
  for (size_t K = 0; K < 4; ++K) SetReg(Uc, Regs[K], K < Arguments.size() ? Arguments[K] : 0);
  SetReg(Uc, UC_X86_REG_RSP, EntrySp);
}

uint64_t EmuCpu::Call(uint64_t Function, std::span<const uint64_t> Arguments) {
  // Lowers Nesting even when Run throws. Otherwise the next outermost call would pass for a nested
  // one and skip the resets.
  struct Level {
    unsigned &N;
    explicit Level(unsigned &N) : N(N) { ++N; }
    ~Level() { --N; }
  };
  if (Nesting == 0) {
    Executed = 0;
    // Fixed when the outermost call starts: a base of 1000 with 2 instructions per byte and 500
    // data bytes allows 2000. Data that grows during the call does not raise it.
    Limit = Options.InstructionLimit + (Options.DataBytes ? Options.InstructionsPerDataByte * Options.DataBytes() : 0);
    Pending = nullptr;
    Access = {};
    EnterFrame(Arguments, Stack.Base + Stack.Size - StackSlack);
    Level L(Nesting);
    Run(Function);
    return Reg(Uc, UC_X86_REG_RAX);
  }
  SavedContext Saved(Uc);
  EnterFrame(Arguments, Reg(Uc, UC_X86_REG_RSP) - NestedGap);
  Level L(Nesting);
  Run(Function);
  // RAX is read before the destructor of Saved runs, which puts the interrupted call's own RAX
  // back.
  return Reg(Uc, UC_X86_REG_RAX);
}

void EmuCpu::Run(uint64_t Function) {
  for (uint64_t Start = Function;;) {
    int Err = uc_emu_start(Uc, Start, ReturnTrap, 0, 0);
    // Checked before Err, since a stop requested by a hook need not show as an error. The exchange
    // empties Pending so that the exception is thrown once.
    if (Pending) std::rethrow_exception(std::exchange(Pending, nullptr));
    if (Err == UC_ERR_OK && !Access.Seen) break;
    const std::optional<uint64_t> Resume = DeliverStop(Err);
    if (!Resume) ThrowFromStop(Err);
    // A handler that repairs nothing meets the same fault again. Its own instructions count
    // towards Limit, which ends such a loop.
    Start = *Resume;
  }
  uint64_t Rip = Reg(Uc, UC_X86_REG_RIP);
  // UC_ERR_OK says just that emulation ended without an error; RIP at the trap is what shows the
  // function returned.
  if (Rip != ReturnTrap)
    throw CpuFault("emulated CPU: stopped before returning at RIP " + Hex(Rip) + " (bytes " +
                       Bytes(Rip) + ")",
                   Rip);
}

bool EmuCpu::Deliver(uint64_t Vector, uint64_t Rip, uint64_t ErrorCode) {
  const uint64_t Handler = Options.ExceptionHandler ? Options.ExceptionHandler(Vector) : 0;
  if (Handler == 0) return false;
  EFI_SYSTEM_CONTEXT_X64 Context = CaptureContext(Uc, Rip, ErrorCode);
  // Rounded down to 16 twice, so the context itself is aligned, as its FXSAVE area requires.
  const uint64_t Frame = ((Context.Rsp & ~uint64_t{15}) - kInterruptFrame - sizeof Context) & ~uint64_t{15};
  if (uc_mem_write(Uc, Frame, &Context, sizeof Context) != UC_ERR_OK) return false;
  // The nested call builds its frame below the current RSP. Moving RSP down to the context first
  // keeps the handler's stack from overwriting it.
  SetReg(Uc, UC_X86_REG_RSP, Frame);
  const uint64_t Arguments[2] = {Vector, Frame};
  Call(Handler, Arguments);
  // The handler edits the context in memory to choose where and how execution goes on, so it is
  // read back before the registers are loaded.
  if (uc_mem_read(Uc, Frame, &Context, sizeof Context) != UC_ERR_OK) return false;
  ResumeContext(Uc, Context);
  return true;
}

std::optional<uint64_t> EmuCpu::DeliverStop(int Err) {
  const bool DataAccess = Access.Type == UC_MEM_READ_UNMAPPED || Access.Type == UC_MEM_WRITE_UNMAPPED;
  uint64_t Vector = 0, Rip = 0;
  // Other bad accesses, such as a canonical but unmapped address or a wild fetch, are not
  // delivered and end the call as a CpuFault.
  if (Access.Seen && DataAccess && !Canonical(Access.Address)) {
    Vector = EXCEPT_X64_GP_FAULT;  // error code 0; a stack reference would be #SS on hardware
    Rip = Access.Rip;
  } else if (!Access.Seen && Err == UC_ERR_INSN_INVALID) {
    Vector = EXCEPT_X64_INVALID_OPCODE;
    Rip = Reg(Uc, UC_X86_REG_RIP);
  } else {
    return std::nullopt;
  }
  // Cleared while the handler runs, because the nested Run would take a set Access for a fault of
  // its own. It is put back if nothing was delivered, for ThrowFromStop to describe.
  const BadAccess Seen = std::exchange(Access, {});
  if (!Deliver(Vector, Rip, 0)) {
    Access = Seen;
    return std::nullopt;
  }
  return Reg(Uc, UC_X86_REG_RIP);
}

void EmuCpu::ThrowFromStop(int Err) {
  uint64_t Rip = Access.Seen ? Access.Rip : Reg(Uc, UC_X86_REG_RIP);
  std::string Reason = uc_strerror(static_cast<uc_err>(Err));
  if (Access.Seen)
    Reason = std::string(AccessName(Access.Type)) + ": " + std::to_string(Access.Size) +
             " bytes at " + Hex(Access.Address);
  else if (Err == UC_ERR_INSN_INVALID)
    Reason = "invalid instruction";
  const CpuAccess Kind = Access.Seen ? AccessOf(Access.Type) : CpuAccess::None;
  const uint64_t Address = Access.Address;
  // Cleared before the throw: if a service handler catches a nested call's fault, the outer Run
  // must not find this access and report it again.
  Access = {};
  throw CpuFault("emulated CPU: " + Reason + " at RIP " + Hex(Rip) + " (bytes " + Bytes(Rip) + ")",
                 Rip, Kind, Address);
}

void EmuCpu::Fault(std::string Report, uint64_t Rip, CpuAccess Access, uint64_t Address) {
  // The first fault wins; later ones during the same stop are dropped. Nothing is thrown here, so
  // the calling hook carries on and has to return by itself.
  if (!Pending)
    Pending = std::make_exception_ptr(CpuFault(
        "emulated CPU: " + Report + " at RIP " + Hex(Rip) + " (bytes " + Bytes(Rip) + ")", Rip, Access, Address));
  uc_emu_stop(Uc);
}

void EmuCpu::Capture() {
  // Must be called from within a catch block: elsewhere there is no current exception, and the
  // emulator would stop without a cause to report.
  if (!Pending) Pending = std::current_exception();
  uc_emu_stop(Uc);
}

std::string EmuCpu::Bytes(uint64_t Address) const {
  std::ostringstream Out;
  for (int I = 0; I < 8; ++I) {
    uint8_t Byte;
    // Reads byte by byte through Unicorn, so a bad RIP cannot fault the host and code that ends at
    // a mapping's edge still shows its readable bytes.
    if (uc_mem_read(Uc, Address + I, &Byte, 1) != UC_ERR_OK) {
      if (I == 0) Out << "unreadable";
      break;
    }
    char Text[4];
    std::snprintf(Text, sizeof Text, I ? " %02X" : "%02X", Byte);
    Out << Text;
  }
  return Out.str();
}

// Gives the instructions counted since the last take and starts again at zero. Call does not reset
// this count, so it adds up over several calls.
uint64_t EmuCpu::TakeInstructionCount() { return std::exchange(Counted, 0); }

}  // namespace image
