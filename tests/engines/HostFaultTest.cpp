// What the host engine makes of a processor fault of driver code: the memory
// operand of the faulting instruction (a general protection fault names no
// address), the low 4 GiB kept unmapped outside the arena, and a processor
// exception, which ends the call as a driver fault naming it and reaches no
// handler of the image.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Arena.h"
#include "engines/host/HostAddressGuard.h"
#include "engines/image/IdentityMemory.h"
#include "engines/host/HostFaultDecode.h"
#include "engines/host/HostFaultTrap.h"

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

// Code of a "module" the trap knows: a page of its own, executable.
class HostCode {
 public:
  explicit HostCode(const std::vector<uint8_t> &Code) {
    Page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (Page != MAP_FAILED) std::memcpy(Page, Code.data(), Code.size());
  }
  ~HostCode() {
    if (Page != MAP_FAILED) munmap(Page, 4096);
  }
  uint64_t Address() const { return reinterpret_cast<uint64_t>(Page); }

 private:
  void *Page;
};

TEST(HostFaultTrap, AProcessorExceptionOfDriverCodeEndsTheCallAsADriverFault) {
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    uint64_t FaultAt;  // offset of the RIP the kernel reports
    const char *Exception;
  } Cases[] = {
      {"ud2", {0x0f, 0x0b, 0xc3}, 0, "processor exception 6 (#UD)"},
      {"div ecx by zero",
       {0x31, 0xc9, 0x31, 0xd2, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xf7, 0xf1, 0xc3},
       9,
       "processor exception 0 (#DE)"},
      {"int3", {0xcc, 0xc3}, 1, "processor exception 3 (#BP)"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    HostCode Code(C.Code);
    ASSERT_NE(Code.Address(), reinterpret_cast<uint64_t>(MAP_FAILED));
    host::HostFaultTrap Trap;
    Trap.AddModule(Code.Address(), 4096);
    try {
      Trap.Call(Code.Address(), {0, 0, 0, 0});
      ADD_FAILURE() << "no fault";
    } catch (const sim::DriverFault &F) {
      EXPECT_EQ(F.Access, sim::FaultAccess::Instruction);
      EXPECT_FALSE(F.Address.has_value());
      EXPECT_EQ(F.Rip, Code.Address() + C.FaultAt);
      EXPECT_NE(F.Detail.find(std::string("host ") + C.Exception + " at RIP "), std::string::npos) << F.Detail;
      EXPECT_NE(F.Detail.find("not delivered: the host engine runs no handler of the image"), std::string::npos)
          << F.Detail;
    }
  }
}

}  // namespace
