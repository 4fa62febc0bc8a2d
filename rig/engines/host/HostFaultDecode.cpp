#include "HostFaultDecode.h"

#include "sim/AsanPoison.h"

namespace host {

using sim::DriverFault;
using sim::FaultAccess;

namespace {

constexpr int kTrapPageFault = 14;
constexpr uint64_t kErrorWrite = 1u << 1;
constexpr uint64_t kErrorFetch = 1u << 4;

// The context's register slots in the order x86 encodes registers.
constexpr int kEncodedRegister[16] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                                      REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};

bool IsLegacyPrefix(uint8_t Byte) {
  switch (Byte) {
    case 0x66: case 0x67: case 0xF0: case 0xF2: case 0xF3: case 0x2E: case 0x36: case 0x3E: case 0x26:
      return true;
    default:
      return false;
  }
}

int32_t Disp32(const uint8_t *Bytes) {
  return static_cast<int32_t>(static_cast<uint32_t>(Bytes[0]) | static_cast<uint32_t>(Bytes[1]) << 8 |
                              static_cast<uint32_t>(Bytes[2]) << 16 | static_cast<uint32_t>(Bytes[3]) << 24);
}

// Under AddressSanitizer every access of instrumented code reads its shadow
// first, at (address >> scale) + offset: a wild address faults there. Gives
// the driver's address (to the shadow's granule) for a faulting shadow
// address: one in the shadow of user memory, or (a non-canonical shadow
// address) one an instruction reached through the shadow offset.
std::optional<uint64_t> FromShadow(uint64_t Address, std::optional<int64_t> Displacement) {
#ifdef DWDXE_ASAN
  size_t Scale = 0, Offset = 0;
  __asan_get_shadow_mapping(&Scale, &Offset);
  constexpr uint64_t kUserEnd = 1ull << 47;
  const bool InShadow = Address >= Offset && Address - Offset < (kUserEnd >> Scale);
  if (InShadow || Displacement == static_cast<int64_t>(Offset)) return (Address - Offset) << Scale;
#else
  (void)Address;
  (void)Displacement;
#endif
  return std::nullopt;
}

// Whether the common moves and compares read or write their memory operand.
FaultAccess AccessOf(bool TwoByte, uint8_t Opcode, unsigned RegField) {
  if (TwoByte) return (Opcode == 0xB6 || Opcode == 0xB7 || Opcode == 0xBE || Opcode == 0xBF) ? FaultAccess::Read
                                                                                               : FaultAccess::Unknown;
  switch (Opcode) {
    case 0x88: case 0x89: case 0xC6: case 0xC7:
      return FaultAccess::Write;
    case 0x8A: case 0x8B: case 0x63: case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x84: case 0x85:
      return FaultAccess::Read;
    case 0x80: case 0x81: case 0x83:
      return RegField == 7 ? FaultAccess::Read : FaultAccess::Unknown;  // CMP
    default:
      return FaultAccess::Unknown;
  }
}

}  // namespace

std::optional<MemoryOperand> DecodeMemoryOperand(const uint8_t *Code, const greg_t *Registers) {
  size_t I = 0;
  bool Address32 = false;
  while (IsLegacyPrefix(Code[I])) Address32 |= Code[I++] == 0x67;
  if (Code[I] == 0x64 || Code[I] == 0x65) return std::nullopt;  // FS/GS-relative: not platform memory
  const uint8_t Rex = (Code[I] & 0xF0) == 0x40 ? Code[I++] : 0;
  const bool TwoByte = Code[I] == 0x0F;
  if (TwoByte) {
    I++;
    if (Code[I] == 0x38 || Code[I] == 0x3A) I++;
  }
  const uint8_t Opcode = Code[I++];
  const uint8_t ModRm = Code[I++];
  const unsigned Mod = ModRm >> 6, Rm = ModRm & 7;
  if (Mod == 3 || (Mod == 0 && Rm == 5)) return std::nullopt;  // a register, or RIP-relative
  auto Reg = [&](unsigned Encoded) { return static_cast<uint64_t>(Registers[kEncodedRegister[Encoded]]); };
  uint64_t Address = 0;
  if (Rm == 4) {
    const uint8_t Sib = Code[I++];
    const unsigned Index = ((Sib >> 3) & 7) | ((Rex & 2) << 2), Base = (Sib & 7) | ((Rex & 1) << 3);
    if (Index != 4) Address = Reg(Index) << (Sib >> 6);
    if ((Sib & 7) == 5 && Mod == 0) {
      Address += static_cast<uint64_t>(static_cast<int64_t>(Disp32(Code + I)));
    } else {
      Address += Reg(Base);
    }
  } else {
    Address = Reg(Rm | ((Rex & 1) << 3));
  }
  const int64_t Displacement = Mod == 1 ? static_cast<int8_t>(Code[I]) : Mod == 2 ? Disp32(Code + I) : 0;
  Address += static_cast<uint64_t>(Displacement);
  return MemoryOperand{Address32 ? Address & 0xFFFFFFFFu : Address, AccessOf(TwoByte, Opcode, (ModRm >> 3) & 7),
                       Displacement};
}

void DecodeHostFault(const siginfo_t &Info, const ucontext_t &Context, DriverFault &Out) {
  const greg_t *Registers = Context.uc_mcontext.gregs;
  const uint64_t Pc = static_cast<uint64_t>(Registers[REG_RIP]);
  Out.Rip = Pc;
  std::optional<int64_t> Displacement;
  if (Registers[REG_TRAPNO] == kTrapPageFault) {
    const uint64_t Error = static_cast<uint64_t>(Registers[REG_ERR]);
    Out.Address = reinterpret_cast<uint64_t>(Info.si_addr);
    Out.Access = (Error & kErrorFetch) ? FaultAccess::Fetch
                 : (Error & kErrorWrite) ? FaultAccess::Write
                                         : FaultAccess::Read;
  } else {
    // A general protection fault (a non-canonical address) names no address:
    // the instruction's memory operand does.
    if (auto Operand = DecodeMemoryOperand(reinterpret_cast<const uint8_t *>(Pc), Registers)) {
      Out.Address = Operand->Address;
      Out.Access = Operand->Access;
      Displacement = Operand->Displacement;
    }
  }
  if (Out.Access == FaultAccess::Fetch || !Out.Address) return;
  if (auto Driver = FromShadow(*Out.Address, Displacement)) {
    // The sanitizer's check reads the shadow of a read or a write alike.
    Out.Address = Driver;
    Out.Access = FaultAccess::Unknown;
  }
}

}  // namespace host
