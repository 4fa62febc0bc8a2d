// What the host engine makes of a processor fault of driver code: the memory
// operand of the faulting instruction (a general protection fault names no
// address), and the low 4 GiB kept unmapped outside the arena.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Arena.h"
#include "engines/host/HostAddressGuard.h"
#include "engines/image/IdentityMemory.h"
#include "engines/host/HostFaultDecode.h"

namespace {

TEST(HostFaultDecode, MemoryOperandOfTheFaultingInstruction) {
  gregset_t Regs{};
  Regs[REG_RAX] = 0x1000;
  Regs[REG_RBX] = 0xFFFFFFFFFFFFFFF0ull;
  Regs[REG_RCX] = 3;
  Regs[REG_R13] = 0x8000000000000000ull;
  Regs[REG_R9] = 0x20;
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    std::optional<uint64_t> Address;
    sim::FaultAccess Access;
  } Cases[] = {
      {"cmp dword [rbx], imm32", {0x81, 0x3B, 0x44, 0x53, 0x44, 0x54}, 0xFFFFFFFFFFFFFFF0ull, sim::FaultAccess::Read},
      {"mov [rax+8], rbx", {0x48, 0x89, 0x58, 0x08}, 0x1008, sim::FaultAccess::Write},
      {"mov eax, [r13-0x10]", {0x41, 0x8B, 0x45, 0xF0}, 0x7FFFFFFFFFFFFFF0ull, sim::FaultAccess::Read},
      {"movzx eax, byte [rax+rcx*8+0x7FFF8000]", {0x0F, 0xB6, 0x84, 0xC8, 0x00, 0x80, 0xFF, 0x7F}, 0x7FFF9018,
       sim::FaultAccess::Read},
      {"mov qword [r9+rcx*4], 0 (REX.B)", {0x49, 0xC7, 0x04, 0x89, 0, 0, 0, 0}, 0x20 + 0xC, sim::FaultAccess::Write},
      {"mov qword [r9+r9*4], 0 (REX.B and REX.X)", {0x4B, 0xC7, 0x04, 0x89, 0, 0, 0, 0}, 0x20 + 0x80,
       sim::FaultAccess::Write},
      {"mov byte [eax], 1 (32-bit address)", {0x67, 0xC6, 0x00, 0x01}, 0x1000, sim::FaultAccess::Write},
      {"add [rax], ecx", {0x01, 0x08}, 0x1000, sim::FaultAccess::Unknown},
      {"mov rax, [disp32] (no base)", {0x48, 0x8B, 0x04, 0x25, 0x00, 0x10, 0x00, 0x00}, 0x1000,
       sim::FaultAccess::Read},
      {"mov rax, [rip+8]: RIP-relative", {0x48, 0x8B, 0x05, 0x08, 0, 0, 0}, std::nullopt, sim::FaultAccess::Unknown},
      {"mov rax, rbx: no memory", {0x48, 0x89, 0xD8}, std::nullopt, sim::FaultAccess::Unknown},
      {"mov rax, fs:[rax]", {0x64, 0x48, 0x8B, 0x00}, std::nullopt, sim::FaultAccess::Unknown},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint8_t> Code = C.Code;
    Code.resize(16, 0x90);
    const auto Operand = host::DecodeMemoryOperand(Code.data(), Regs);
    ASSERT_EQ(Operand.has_value(), C.Address.has_value());
    if (!Operand) continue;
    EXPECT_EQ(Operand->Address, *C.Address);
    EXPECT_EQ(Operand->Access, C.Access);
  }
}

// Every page of the low 4 GiB is mapped while a guard lives: the arena, what
// the process had there, or the guard's own reservation without access.
TEST(HostAddressGuard, LeavesNoFreePageBelowFourGiB) {
  sim::Arena::Instance();
  const host::LowAddressGuard Guard;
  EXPECT_GT(Guard.Reserved(), 0u);
  std::ifstream Maps("/proc/self/maps");
  uint64_t Covered = 0x10000;
  for (std::string Line; std::getline(Maps, Line);) {
    std::istringstream Range(Line);
    uint64_t Begin = 0, End = 0;
    char Dash = 0;
    Range >> std::hex >> Begin >> Dash >> End;
    if (Begin >= (1ull << 32)) break;
    EXPECT_LE(Begin, Covered) << "a free gap below " << std::hex << Begin;
    Covered = std::max(Covered, End);
  }
  EXPECT_GE(Covered, 1ull << 32);
}

// The last guard gives the reservation back: after a host engine has run, the
// emulated CPU still gets its identity memory below 2 GiB in the same process.
TEST(HostAddressGuard, GivesTheLowAddressSpaceBackWhenTheLastGuardEnds) {
  sim::Arena::Instance();  // the arena's place is no free memory
  {
    const host::LowAddressGuard Outer;
    {
      const host::LowAddressGuard Inner;
    }
    EXPECT_GT(Outer.Reserved(), 0u) << "an inner guard's end leaves the reservation";
  }
  const image::IdentityMemory Memory(0x1000);
  EXPECT_LT(Memory.Address(), 1ull << 31);
}

}  // namespace
