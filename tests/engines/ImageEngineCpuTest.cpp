// The emulated CPU under the image engine, on small hand-assembled routines:
// the MS x64 convention both ways, nested callbacks, the machine's
// instructions, the device register window, and the faults that end a run.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engines/image/EmuCpu.h"
#include "uefi/Protocol/Cpu.h"

namespace {

using image::CpuFault;
using image::CpuidRegisters;
using image::EmuCpu;
using image::IdentityMemory;

struct FakeMachine : image::MachinePort {
  std::vector<CpuidRegisters> CpuidSeen;
  std::vector<std::tuple<uint16_t, unsigned, uint32_t>> Writes;  // port, size, value
  std::vector<std::pair<uint16_t, unsigned>> Reads;
  std::vector<std::pair<uint32_t, uint64_t>> MsrWrites;
  std::vector<uint32_t> MsrReads;
  std::vector<std::tuple<char, uint64_t, unsigned, uint64_t>> Mmio;  // 'r'/'w', address, size, value
  unsigned Pauses = 0, TscReads = 0;
  bool ThrowOnWrite = false;

  void Cpuid(CpuidRegisters &R) override {
    CpuidSeen.push_back(R);
    R = {R.Rax + 1, R.Rbx + 2, R.Rcx + 3, 0xDDDD, R.Rbx == 2 ? 0x0100 : R.Rsi};
  }
  uint32_t PortRead(uint16_t Port, unsigned Size) override {
    Reads.emplace_back(Port, Size);
    return 0xCAFE0000u | Port;
  }
  void PortWrite(uint16_t Port, unsigned Size, uint32_t Value) override {
    if (ThrowOnWrite) throw std::logic_error("machine stopped at port write");
    Writes.emplace_back(Port, Size, Value);
  }
  uint64_t ReadMsr(uint32_t Index) override {
    MsrReads.push_back(Index);
    return 0x1122334455667788;
  }
  void WriteMsr(uint32_t Index, uint64_t Value) override { MsrWrites.emplace_back(Index, Value); }
  uint64_t ReadTsc() override { return 1000 * ++TscReads; }
  void Pause() override { ++Pauses; }
  uint64_t MmioRead(uint64_t Address, unsigned Size) override {
    Mmio.emplace_back('r', Address, Size, 0);
    return 0xA0000000 | (Address & 0xFF);
  }
  void MmioWrite(uint64_t Address, unsigned Size, uint64_t Value) override {
    Mmio.emplace_back('w', Address, Size, Value);
  }
};

// Routines assembled from the Intel syntax beside each line.
const std::vector<uint8_t> SixArgumentService = {
    0x48, 0x83, 0xec, 0x38,                                // sub rsp, 0x38
    0x48, 0x89, 0xc8,                                      // mov rax, rcx
    0xb9, 0x01, 0x00, 0x00, 0x00,                          // mov ecx, 1
    0xba, 0x02, 0x00, 0x00, 0x00,                          // mov edx, 2
    0x41, 0xb8, 0x03, 0x00, 0x00, 0x00,                    // mov r8d, 3
    0x41, 0xb9, 0x04, 0x00, 0x00, 0x00,                    // mov r9d, 4
    0x48, 0xc7, 0x44, 0x24, 0x20, 0x05, 0x00, 0x00, 0x00,  // mov qword ptr [rsp+0x20], 5
    0x48, 0xc7, 0x44, 0x24, 0x28, 0x06, 0x00, 0x00, 0x00,  // mov qword ptr [rsp+0x28], 6
    0xff, 0xd0,                                            // call rax
    0x48, 0x83, 0xc0, 0x64,                                // add rax, 100
    0x48, 0x83, 0xc4, 0x38,                                // add rsp, 0x38
    0xc3,                                                  // ret
};
// rcx + 2 rdx + 3 r8 + 4 r9 + 5 [rsp+0x28] + 6 [rsp+0x30], with (rsp & 15) << 56
const std::vector<uint8_t> WeighArguments = {
    0x48, 0x89, 0xc8,              // mov rax, rcx
    0x48, 0x8d, 0x04, 0x50,        // lea rax, [rax + 2*rdx]
    0x4d, 0x6b, 0xc0, 0x03,        // imul r8, r8, 3
    0x4c, 0x01, 0xc0,              // add rax, r8
    0x4a, 0x8d, 0x04, 0x88,        // lea rax, [rax + 4*r9]
    0x4c, 0x8b, 0x54, 0x24, 0x28,  // mov r10, qword ptr [rsp+0x28]
    0x4d, 0x6b, 0xd2, 0x05,        // imul r10, r10, 5
    0x4c, 0x01, 0xd0,              // add rax, r10
    0x4c, 0x8b, 0x54, 0x24, 0x30,  // mov r10, qword ptr [rsp+0x30]
    0x4d, 0x6b, 0xd2, 0x06,        // imul r10, r10, 6
    0x4c, 0x01, 0xd0,              // add rax, r10
    0x49, 0x89, 0xe3,              // mov r11, rsp
    0x49, 0x83, 0xe3, 0x0f,        // and r11, 15
    0x49, 0xc1, 0xe3, 0x38,        // shl r11, 56
    0x4c, 0x09, 0xd8,              // or rax, r11
    0xc3,                          // ret
};
// Recurse(stub, n): n == 0 ? 0 (clobbering rbx and rsi) : stub(n) with rbx live across it.
const std::vector<uint8_t> Recurse = {
    0x48, 0x85, 0xd2,                          // test rdx, rdx
    0x74, 0x28,                                // jz leaf
    0x53,                                      // push rbx
    0x56,                                      // push rsi
    0x48, 0x83, 0xec, 0x28,                    // sub rsp, 0x28
    0x48, 0xc7, 0xc3, 0x11, 0x11, 0x00, 0x00,  // mov rbx, 0x1111
    0x48, 0x89, 0xd6,                          // mov rsi, rdx
    0x48, 0x89, 0xc8,                          // mov rax, rcx
    0x48, 0x89, 0xd1,                          // mov rcx, rdx
    0xff, 0xd0,                                // call rax
    0x48, 0x01, 0xd8,                          // add rax, rbx
    0x48, 0x2d, 0x11, 0x11, 0x00, 0x00,        // sub rax, 0x1111
    0x48, 0x83, 0xc4, 0x28,                    // add rsp, 0x28
    0x5e,                                      // pop rsi
    0x5b,                                      // pop rbx
    0xc3,                                      // ret
    0x48, 0xc7, 0xc3, 0x77, 0x77, 0x00, 0x00,  // leaf: mov rbx, 0x7777
    0x48, 0xc7, 0xc6, 0x77, 0x77, 0x00, 0x00,  // mov rsi, 0x7777
    0x31, 0xc0,                                // xor eax, eax
    0xc3,                                      // ret
};
// Cpuid(leaf, ecx, rbx, out): out = eax, ebx, ecx, edx, rsi (rsi preset to 0x5555)
const std::vector<uint8_t> Cpuid = {
    0x53,                                      // push rbx
    0x56,                                      // push rsi
    0x48, 0x89, 0xc8,                          // mov rax, rcx
    0x48, 0x89, 0xd1,                          // mov rcx, rdx
    0x4c, 0x89, 0xc3,                          // mov rbx, r8
    0x48, 0xc7, 0xc6, 0x55, 0x55, 0x00, 0x00,  // mov rsi, 0x5555
    0x4d, 0x89, 0xca,                          // mov r10, r9
    0x0f, 0xa2,                                // cpuid
    0x41, 0x89, 0x02,                          // mov dword ptr [r10], eax
    0x41, 0x89, 0x5a, 0x04,                    // mov dword ptr [r10+4], ebx
    0x41, 0x89, 0x4a, 0x08,                    // mov dword ptr [r10+8], ecx
    0x41, 0x89, 0x52, 0x0c,                    // mov dword ptr [r10+12], edx
    0x49, 0x89, 0x72, 0x10,                    // mov qword ptr [r10+16], rsi
    0x5e,                                      // pop rsi
    0x5b,                                      // pop rbx
    0xc3,                                      // ret
};
const std::vector<uint8_t> Ports = {
    0x89, 0xc8,                    // mov eax, ecx
    0xe6, 0x80,                    // out 0x80, al
    0x66, 0xba, 0xe0, 0x00,        // mov dx, 0xE0
    0x66, 0xef,                    // out dx, ax
    0x66, 0xba, 0xf8, 0x0c,        // mov dx, 0xCF8
    0xb8, 0x10, 0x00, 0x00, 0x80,  // mov eax, 0x80000010
    0xef,                          // out dx, eax
    0x66, 0xba, 0xfc, 0x0c,        // mov dx, 0xCFC
    0xed,                          // in eax, dx
    0xc3,                          // ret
};
// rdmsr(rcx) + rdtsc, with wrmsr(0x123, 0x0123456789ABCDEF) and pause between
const std::vector<uint8_t> MsrTscPause = {
    0x0f, 0x32,                    // rdmsr
    0x48, 0xc1, 0xe2, 0x20,        // shl rdx, 32
    0x48, 0x09, 0xd0,              // or rax, rdx
    0x49, 0x89, 0xc0,              // mov r8, rax
    0xb9, 0x23, 0x01, 0x00, 0x00,  // mov ecx, 0x123
    0xb8, 0xef, 0xcd, 0xab, 0x89,  // mov eax, 0x89ABCDEF
    0xba, 0x67, 0x45, 0x23, 0x01,  // mov edx, 0x01234567
    0x0f, 0x30,                    // wrmsr
    0xf3, 0x90,                    // pause
    0x0f, 0x31,                    // rdtsc
    0x48, 0xc1, 0xe2, 0x20,        // shl rdx, 32
    0x48, 0x09, 0xd0,              // or rax, rdx
    0x4c, 0x01, 0xc0,              // add rax, r8
    0xc3,                          // ret
};
const std::vector<uint8_t> Mmio = {
    0x89, 0x51, 0x10,        // mov dword ptr [rcx+0x10], edx
    0x66, 0x89, 0x51, 0x08,  // mov word ptr [rcx+0x8], dx
    0x8b, 0x41, 0x14,        // mov eax, dword ptr [rcx+0x14]
    0x48, 0x8b, 0x41, 0x20,  // mov rax, qword ptr [rcx+0x20]
    0xc3,                    // ret
};
// CallService(stub, x): stub(x)
const std::vector<uint8_t> CallService = {
    0x48, 0x83, 0xec, 0x28,  // sub rsp, 0x28
    0x48, 0x89, 0xc8,        // mov rax, rcx
    0x48, 0x89, 0xd1,        // mov rcx, rdx
    0xff, 0xd0,              // call rax
    0x48, 0x83, 0xc4, 0x28,  // add rsp, 0x28
    0xc3,                    // ret
};

// Copy(destination, source, count) with rep movsb, then fill the next count
// bytes of the destination with 0x5A by rep stosb; returns the end of the fill.
const std::vector<uint8_t> CopyThenFill = {
    0x48, 0x89, 0xcf,        // mov rdi, rcx
    0x48, 0x89, 0xd6,        // mov rsi, rdx
    0x4c, 0x89, 0xc1,        // mov rcx, r8
    0xf3, 0xa4,              // rep movsb
    0x4c, 0x89, 0xc1,        // mov rcx, r8
    0xb0, 0x5a,              // mov al, 0x5a
    0xf3, 0xaa,              // rep stosb
    0x48, 0x89, 0xf8,        // mov rax, rdi
    0xc3,                    // ret
};

constexpr uint64_t DevicePage = 0xF0000000;

class EmuCpuTest : public ::testing::Test {
 protected:
  EmuCpuTest() : Memory(0x10000), Cpu(Machine, [this](uint32_t Id, const uint64_t *A) { return OnService(Id, A); }, Options()) {
    Cpu.MapIdentity(Memory.Address(), Memory.Size());
    Cpu.MapMmio(DevicePage, 0x1000);
  }
  image::CpuOptions Options() {
    image::CpuOptions O;
    O.InstructionLimit = 100000;
    O.ExceptionHandler = [this](uint64_t Vector) {
      auto It = ExceptionHandlers.find(Vector);
      return It == ExceptionHandlers.end() ? uint64_t{0} : It->second;
    };
    return O;
  }
  // Places a routine in the image's code and returns its address.
  uint64_t Place(const std::vector<uint8_t> &Code) {
    uint64_t At = Memory.Address() + Used;
    std::memcpy(Memory.Data() + Used, Code.data(), Code.size());
    Used += (Code.size() + 63) & ~size_t{63};
    Cpu.AddCode({At, At + Code.size()});
    return At;
  }
  // A data buffer in mapped memory, outside the code.
  uint64_t DataArea() const { return Memory.Address() + Memory.Size() - 0x1000; }

  uint64_t OnService(uint32_t Id, const uint64_t *Args) {
    Calls.push_back({Id, std::vector<uint64_t>(Args, Args + 6)});
    if (Handler) return Handler(Id, Args);
    return 1000;
  }

  FakeMachine Machine;
  IdentityMemory Memory;
  EmuCpu Cpu;
  size_t Used = 0;
  std::vector<std::pair<uint32_t, std::vector<uint64_t>>> Calls;
  std::function<uint64_t(uint32_t, const uint64_t *)> Handler;
  std::map<uint64_t, uint64_t> ExceptionHandlers;  // vector -> the handler's address
};

TEST_F(EmuCpuTest, ServiceStubTakesSixArgumentsAndReturnsRax) {
  uint64_t Fn = Place(SixArgumentService);
  uint64_t Result = Cpu.Call(Fn, std::vector<uint64_t>{Cpu.ServiceStub(7)});
  EXPECT_EQ(Result, 1100u);
  ASSERT_EQ(Calls.size(), 1u);
  EXPECT_EQ(Calls[0].first, 7u);
  EXPECT_EQ(Calls[0].second, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Cpu.TakeInstructionCount(), 12u) << "image instructions only, not the stub";
  EXPECT_EQ(Cpu.TakeInstructionCount(), 0u);
}

TEST_F(EmuCpuTest, CallPassesArgumentsPerMsX64WithAlignedStack) {
  uint64_t Fn = Place(WeighArguments);
  uint64_t Result = Cpu.Call(Fn, std::vector<uint64_t>{1, 10, 100, 1000, 10000, 100000});
  EXPECT_EQ(Result & 0x00FFFFFFFFFFFFFF, 1u + 20 + 300 + 4000 + 50000 + 600000);
  EXPECT_EQ(Result >> 56, 8u) << "RSP is 8 modulo 16 at the entry, as after a call";
}

TEST_F(EmuCpuTest, NestedCallbacksRestoreTheInterruptedCall) {
  uint64_t Fn = Place(Recurse);
  uint64_t Stub = Cpu.ServiceStub(3);
  unsigned Deepest = 0;
  Handler = [&](uint32_t, const uint64_t *Args) {
    Deepest = std::max(Deepest, Cpu.Depth());
    return Cpu.Call(Fn, std::vector<uint64_t>{Stub, Args[0] - 1}) + 1;
  };
  EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{Stub, 3}), 3u);
  EXPECT_EQ(Deepest, 3u);
  EXPECT_EQ(Calls.size(), 3u);
  EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{Stub, 0}), 0u) << "a later top-level call starts clean";
}

TEST_F(EmuCpuTest, CpuidSeesAndSetsRsi) {
  uint64_t Fn = Place(Cpuid);
  uint64_t Out = DataArea();
  struct Case {
    uint64_t Leaf, Ecx, Rbx, Rsi;
  } Cases[] = {{0xBACCD00B, 0xA0706, 2, 0x0100}, {0x80000001, 0, 0, 0x5555}};
  for (const Case &C : Cases) {
    Cpu.Call(Fn, std::vector<uint64_t>{C.Leaf, C.Ecx, C.Rbx, Out});
    const CpuidRegisters &Seen = Machine.CpuidSeen.back();
    EXPECT_EQ(Seen.Rax, C.Leaf);
    EXPECT_EQ(Seen.Rcx, C.Ecx);
    EXPECT_EQ(Seen.Rbx, C.Rbx);
    EXPECT_EQ(Seen.Rsi, 0x5555u);
    uint32_t Regs[4];
    uint64_t Rsi;
    std::memcpy(Regs, reinterpret_cast<void *>(Out), 16);
    std::memcpy(&Rsi, reinterpret_cast<void *>(Out + 16), 8);
    EXPECT_EQ(Regs[0], static_cast<uint32_t>(C.Leaf + 1));
    EXPECT_EQ(Regs[1], C.Rbx + 2);
    EXPECT_EQ(Regs[2], C.Ecx + 3);
    EXPECT_EQ(Regs[3], 0xDDDDu);
    EXPECT_EQ(Rsi, C.Rsi);
  }
}

TEST_F(EmuCpuTest, PortsGoToTheMachineInOrder) {
  uint64_t Fn = Place(Ports);
  EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{0xBEEF}), 0xCAFE0CFCu);
  using W = std::tuple<uint16_t, unsigned, uint32_t>;
  EXPECT_EQ(Machine.Writes, (std::vector<W>{{0x80, 1, 0xEF}, {0xE0, 2, 0xBEEF}, {0xCF8, 4, 0x80000010}}));
  EXPECT_EQ(Machine.Reads, (std::vector<std::pair<uint16_t, unsigned>>{{0xCFC, 4}}));
}

TEST_F(EmuCpuTest, MsrTscAndPauseAreEmulatedAndSkipped) {
  uint64_t Fn = Place(MsrTscPause);
  EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{0xC0010064}), 0x1122334455667788u + 1000);
  EXPECT_EQ(Machine.MsrReads, std::vector<uint32_t>{0xC0010064});
  EXPECT_EQ(Machine.MsrWrites, (std::vector<std::pair<uint32_t, uint64_t>>{{0x123, 0x0123456789ABCDEF}}));
  EXPECT_EQ(Machine.Pauses, 1u);
  EXPECT_EQ(Machine.TscReads, 1u);
  EXPECT_EQ(Cpu.TakeInstructionCount(), 14u) << "each intercepted instruction counts once";
}

// A repeated string instruction is one instruction however many bytes it
// moves, and every byte it moves arrives.
TEST_F(EmuCpuTest, RepeatedStringInstructionsCountOnceAndMoveEveryByte) {
  const uint64_t Fn = Place(CopyThenFill);
  const uint64_t Source = DataArea(), Destination = DataArea() + 0x400;
  for (uint64_t Count : {0u, 1u, 37u, 300u}) {
    SCOPED_TRACE(Count);
    for (uint64_t I = 0; I < Count; ++I) Memory.Data()[Source - Memory.Address() + I] = static_cast<uint8_t>(I * 7 + 1);
    std::memset(Memory.Data() + (Destination - Memory.Address()), 0, 0x300);
    EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{Destination, Source, Count}), Destination + 2 * Count);
    EXPECT_EQ(Cpu.TakeInstructionCount(), 9u);
    const uint8_t *Out = Memory.Data() + (Destination - Memory.Address());
    for (uint64_t I = 0; I < Count; ++I) {
      ASSERT_EQ(Out[I], static_cast<uint8_t>(I * 7 + 1)) << I;
      ASSERT_EQ(Out[Count + I], 0x5A) << I;
    }
    EXPECT_EQ(Out[2 * Count], 0) << "nothing past the fill";
  }
}

TEST_F(EmuCpuTest, DeviceWindowAccessesReachTheMmioBus) {
  uint64_t Fn = Place(Mmio);
  uint64_t Result = Cpu.Call(Fn, std::vector<uint64_t>{DevicePage, 0x12345678});
  EXPECT_EQ(Machine.Mmio.front(), std::make_tuple('w', DevicePage + 0x10, 4u, uint64_t{0x12345678}));
  EXPECT_EQ(Machine.Mmio[1], std::make_tuple('w', DevicePage + 0x8, 2u, uint64_t{0x5678}));
  EXPECT_EQ(Machine.Mmio[2], std::make_tuple('r', DevicePage + 0x14, 4u, uint64_t{0}));
  // The 8-byte read arrives as the bus delivers it; its low half comes from offset 0x20.
  EXPECT_EQ(Result & 0xFFFFFFFF, 0xA0000020u);
}

struct FaultCase {
  const char *Case;
  std::vector<uint8_t> Code;
  const char *Report;
};

TEST_F(EmuCpuTest, FaultsEndTheRunWithAReport) {
  const FaultCase Cases[] = {
      {"undefined instruction", {0x0f, 0x0b}, "invalid instruction at RIP"},
      {"read of unmapped memory", {0x48, 0x8b, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00, 0xc3}, "read of unmapped memory: 8 bytes at 0x10"},
      {"write to unmapped memory", {0x48, 0x89, 0x04, 0x25, 0x18, 0x00, 0x00, 0x00, 0xc3}, "write to unmapped memory: 8 bytes at 0x18"},
      {"jump into data", {0xff, 0xe1}, "execution outside the image's code at RIP"},
      {"jump to unmapped memory", {0x31, 0xc9, 0xff, 0xe1}, "fetch from unmapped memory"},
      {"endless loop", {0xeb, 0xfe}, "instruction limit of 100000 reached"},
      {"breakpoint", {0xcc, 0xc3}, "processor exception 3"},
      {"halt", {0xf4, 0xc3}, "emulated CPU:"},
  };
  for (const FaultCase &C : Cases) {
    uint64_t Fn = Place(C.Code);
    try {
      Cpu.Call(Fn, std::vector<uint64_t>{DataArea()});
      ADD_FAILURE() << C.Case << ": no fault";
    } catch (const CpuFault &F) {
      EXPECT_NE(std::string(F.what()).find(C.Report), std::string::npos) << C.Case << ": " << F.what();
      EXPECT_NE(std::string(F.what()).find("(bytes "), std::string::npos) << C.Case << ": " << F.what();
    }
  }
  // The CPU is usable again after every fault.
  EXPECT_EQ(Cpu.Call(Place(WeighArguments), std::vector<uint64_t>{1, 0, 0, 0, 0, 0}) & 0xFF, 1u);
}

TEST_F(EmuCpuTest, ExceptionsFromTheMachineAndServicesSurfaceAfterTheRun) {
  uint64_t PortsFn = Place(Ports);
  Machine.ThrowOnWrite = true;
  EXPECT_THROW(Cpu.Call(PortsFn, std::vector<uint64_t>{1}), std::logic_error);
  Machine.ThrowOnWrite = false;

  // Thrown in a service called by a callback called by a service.
  uint64_t Outer = Place(CallService);
  uint64_t Inner = Place(CallService);
  Handler = [&](uint32_t Id, const uint64_t *Args) -> uint64_t {
    if (Id == 1) return Cpu.Call(Inner, std::vector<uint64_t>{Cpu.ServiceStub(2), Args[0]});
    throw std::logic_error("service refused " + std::to_string(Args[0]));
  };
  try {
    Cpu.Call(Outer, std::vector<uint64_t>{Cpu.ServiceStub(1), 42});
    ADD_FAILURE() << "no exception";
  } catch (const std::logic_error &E) {
    EXPECT_STREQ(E.what(), "service refused 42");
  }
  EXPECT_EQ(Cpu.Depth(), 0u);
  Handler = nullptr;
  EXPECT_EQ(Cpu.Call(Outer, std::vector<uint64_t>{Cpu.ServiceStub(1), 0}), 1000u);
}

// A processor exception of the image reaches the handler registered for its
// vector as x86-64 firmware delivers it: the vector and a system context below
// the interrupted stack, RIP at a fault's instruction or after a trap's, the
// error code; the image resumes with what the handler left in the context.
// The handler here is a service stub, so the test reads and writes the
// context itself.
TEST_F(EmuCpuTest, ExceptionsReachTheHandlerOfTheirVectorAndResumeWithItsContext) {
  constexpr uint64_t kMarker = 0x5A5AC3C3A5A53C3Cull;
  const uint8_t NonCanonical[8] = {0, 0, 0, 0, 0, 0, 0, 0x80};
  auto Movabs = [&](std::vector<uint8_t> Then) {
    std::vector<uint8_t> Code = {0x48, 0xb8};  // movabs rax, 0x8000000000000000
    Code.insert(Code.end(), NonCanonical, NonCanonical + 8);
    Code.insert(Code.end(), Then.begin(), Then.end());
    return Code;
  };
  struct Case {
    const char *Name;
    std::vector<uint8_t> Code;
    uint64_t Vector, Rip;  // Rip: the offset the context names
    uint64_t Skip;         // what the handler adds to RIP
  } Cases[] = {
      {"ud2", {0x31, 0xc0, 0x0f, 0x0b, 0xc3}, 6, 2, 2},
      {"div ecx by zero", {0x31, 0xc9, 0x31, 0xd2, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xf7, 0xf1, 0xc3}, 0, 9, 2},
      {"non-canonical read", Movabs({0x48, 0x8b, 0x00, 0xc3}), 13, 10, 3},
      {"non-canonical write", Movabs({0x48, 0x89, 0x00, 0xc3}), 13, 10, 3},
      {"int3", {0xcc, 0xc3}, 3, 1, 0},
      {"int 0x21", {0xcd, 0x21, 0xc3}, 0x21, 2, 0},
  };
  const uint64_t Stub = Cpu.ServiceStub(5);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const uint64_t Fn = Place(C.Code);
    ExceptionHandlers = {{C.Vector, Stub}};
    std::vector<std::pair<uint64_t, EFI_SYSTEM_CONTEXT_X64>> Seen;
    Handler = [&](uint32_t Id, const uint64_t *Args) -> uint64_t {
      auto *Context = reinterpret_cast<EFI_SYSTEM_CONTEXT_X64 *>(Args[1]);
      EXPECT_EQ(Id, 5u);
      EXPECT_EQ(Args[1] % 16, 0u) << "the context is 16-byte aligned";
      EXPECT_LT(Args[1] + sizeof *Context, Context->Rsp) << "below the interrupted stack";
      Seen.emplace_back(Args[0], *Context);
      Context->Rip += C.Skip;
      Context->Rax = kMarker;
      return 0;
    };
    EXPECT_EQ(Cpu.Call(Fn, std::vector<uint64_t>{}), kMarker)
        << "resumed with the handler's RAX, returned with its RSP";
    ASSERT_EQ(Seen.size(), 1u);
    EXPECT_EQ(Seen[0].first, C.Vector);
    EXPECT_EQ(Seen[0].second.Rip, Fn + C.Rip);
    EXPECT_EQ(Seen[0].second.ExceptionData, 0u);
    EXPECT_EQ(Seen[0].second.Rsp % 16, 8u) << "RSP as the routine's entry left it";
  }
  // A vector without a handler, and an access that is no exception (an
  // unmapped canonical address), end the run as before.
  Handler = nullptr;
  Calls.clear();
  ExceptionHandlers = {{13, Stub}};
  EXPECT_THROW(Cpu.Call(Place({0x0f, 0x0b}), std::vector<uint64_t>{}), CpuFault);
  EXPECT_THROW(Cpu.Call(Place({0x48, 0x8b, 0x04, 0x25, 0x10, 0x00, 0x00, 0x00, 0xc3}), std::vector<uint64_t>{}),
               CpuFault);
  EXPECT_TRUE(Calls.empty());
}

}  // namespace
