// The fatal stop, the halt probe and the memory copy and fill on the shipped
// image's own instructions:
// the same expectations as on the host backend, run in the emulator by
// calling the image's routines directly after its entry has run.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engines/image/ImageEngine.h"
#include "engines/image/ImageSymbols.h"
#include "ContractValues.h"
#include "StopDisplay.h"
#include "sim/Platform.h"
#include "binding/Status.h"

namespace {

using dwtest::kPStateBase;
constexpr uint64_t k3GHz = (1ull << 63) | (8ull << 8) | 0x78;

// A platform running the shipped driver; routines are called by name.
struct ImageDriver {
  explicit ImageDriver(sim::MachineConfig Machine) : P(Config(std::move(Machine)), image::ImageEngineFactory()) {
    Entry = P.LoadImage(sim::ImageKind::Driver);
    Start = P.GetMachine().Accesses().size();
    TscStart = P.GetMachine().TscReads();
    PauseStart = P.GetMachine().Pauses();
  }
  static sim::PlatformConfig Config(sim::MachineConfig Machine) {
    sim::PlatformConfig C;
    C.Machine = std::move(Machine);
    return C;
  }
  uint64_t Address(const char *Name) {
    auto Found = image::FindImageSymbol(Entry.Image, Name);
    if (!Found) throw std::runtime_error(Found.Message());
    return *Found;
  }
  uint64_t Call(const char *Name, std::initializer_list<uint64_t> Args) { return P.GetEngine().Call(Address(Name), Args); }
  // What the call did on the machine, after the entry's own accesses.
  std::vector<sim::MachineAccess> Accesses() {
    const auto &All = P.GetMachine().Accesses();
    return {All.begin() + static_cast<long>(Start), All.end()};
  }
  std::vector<uint32_t> PortValues(uint16_t Port) {
    std::vector<uint32_t> Values;
    for (const auto &A : Accesses())
      if (A.Kind == sim::AccessKind::IoWrite && A.Address == Port) Values.push_back(static_cast<uint32_t>(A.Value));
    return Values;
  }
  sim::Platform P;
  sim::EntryResult Entry;
  size_t Start = 0;
  uint64_t TscStart = 0, PauseStart = 0;
};

sim::MachineConfig Machine(uint16_t HaltAnswer, unsigned DisplaySteps) {
  sim::MachineConfig Config;
  Config.HaltAnswer = HaltAnswer;
  Config.DisplayStepLimit = DisplaySteps;
  Config.TscStep = 100000000;
  Config.Msrs[kPStateBase] = k3GHz;
  return Config;
}

TEST(ImageDiagnostics, FatalHaltScrollsTheRingUntilTheMachineEndsTheBoot) {
  ImageDriver D(Machine(0, 12));
  ASSERT_TRUE(D.Entry.Returned);
  EXPECT_THROW(D.Call("FatalHalt", {0xA0706}), sim::MachineHalted);
  EXPECT_EQ(D.PortValues(0xE0), std::vector<uint32_t>{0xDEAD});
  EXPECT_EQ(D.PortValues(0x80), StopA0706PortWrites());
  for (const sim::MachineAccess &A : D.Accesses()) {
    if (A.Kind == sim::AccessKind::IoWrite) EXPECT_EQ(A.Width, A.Address == 0xE0 ? 16u : 32u) << std::hex << A.Address;
  }
  EXPECT_EQ(D.P.HaltStopCode(), 0xA0706u);
}

TEST(ImageDiagnostics, FatalHaltWaitsTwoAndAHalfSecondsOfTicksPerStep) {
  ImageDriver D(Machine(0, 4));
  EXPECT_THROW(D.Call("FatalHalt", {0x80302}), sim::MachineHalted);
  EXPECT_EQ(D.P.GetMachine().TscReads() - D.TscStart, 3u * 77u);
  EXPECT_EQ(D.P.GetMachine().Pauses() - D.PauseStart, 3u * 75u);
}

TEST(ImageDiagnostics, AnAnsweredProbeReturnsAfterTwoPortWrites) {
  for (uint16_t Answer : {uint16_t{1}, uint16_t{0x0100}}) {
    ImageDriver D(Machine(Answer, 12));
    EXPECT_EQ(D.Call("FatalHalt", {0xA0876}) & 0xFF, 0u) << Answer;
    auto Log = D.Accesses();
    ASSERT_EQ(Log.size(), 3u) << Answer;
    EXPECT_EQ(Log[0].Kind, sim::AccessKind::IoWrite);
    EXPECT_EQ(Log[0].Address, 0xE0u);
    EXPECT_EQ(Log[0].Width, 16u) << "the marker is one 16-bit write";
    EXPECT_EQ(Log[0].Value, 0xDEADu);
    EXPECT_EQ(Log[1].Kind, sim::AccessKind::IoWrite);
    EXPECT_EQ(Log[1].Address, 0x80u);
    EXPECT_EQ(Log[1].Width, 32u) << "the stop code is one 32-bit write";
    EXPECT_EQ(Log[1].Value, 0xA0876u);
    EXPECT_EQ(Log[2].Kind, sim::AccessKind::CpuidProbe);
    EXPECT_EQ(Log[2].Address, 0xA0876u);
    EXPECT_EQ(D.P.GetMachine().TscReads(), D.TscStart);
    EXPECT_FALSE(D.P.Halted());
  }
}

// AsmCpuidReadSi(leaf, rbx, ecx) called from a routine that checks what it
// leaves: SI answered, RFLAGS, RBX, RCX, RDX and RSI as they were.
const std::vector<uint8_t> kCheckRegisters = {
    0x48, 0x8b, 0x44, 0x24, 0x28,  // mov rax, qword ptr [rsp + 40]
    0x53,  // push rbx
    0x56,  // push rsi
    0x57,  // push rdi
    0x41, 0x54,  // push r12
    0x41, 0x55,  // push r13
    0x48, 0x83, 0xec, 0x20,  // sub rsp, 32
    0x49, 0x89, 0xcc,  // mov r12, rcx
    0x49, 0x89, 0xd5,  // mov r13, rdx
    0x4c, 0x89, 0xc1,  // mov rcx, r8
    0x4c, 0x89, 0xca,  // mov rdx, r9
    0x49, 0x89, 0xc0,  // mov r8, rax
    0x48, 0xbb, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,  // movabs rbx, 1229782938247303441
    0x48, 0xbe, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,  // movabs rsi, 3689348814741910323
    0x48, 0xbf, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44,  // movabs rdi, 4919131752989213764
    0xf9,  // stc
    0x9c,  // pushfq
    0x58,  // pop rax
    0x49, 0x89, 0x45, 0x00,  // mov qword ptr [r13], rax
    0x41, 0xff, 0xd4,  // call r12
    0x9c,  // pushfq
    0x41, 0x58,  // pop r8
    0x4d, 0x89, 0x45, 0x08,  // mov qword ptr [r13 + 8], r8
    0x49, 0x89, 0x45, 0x10,  // mov qword ptr [r13 + 16], rax
    0x49, 0x89, 0x5d, 0x18,  // mov qword ptr [r13 + 24], rbx
    0x49, 0x89, 0x4d, 0x20,  // mov qword ptr [r13 + 32], rcx
    0x49, 0x89, 0x55, 0x28,  // mov qword ptr [r13 + 40], rdx
    0x49, 0x89, 0x75, 0x30,  // mov qword ptr [r13 + 48], rsi
    0x49, 0x89, 0x7d, 0x38,  // mov qword ptr [r13 + 56], rdi
    0x48, 0x83, 0xc4, 0x20,  // add rsp, 32
    0x41, 0x5d,  // pop r13
    0x41, 0x5c,  // pop r12
    0x5f,  // pop rdi
    0x5e,  // pop rsi
    0x5b,  // pop rbx
    0xc3,  // ret
};

struct After {
  uint64_t FlagsBefore, FlagsAfter, Rax, Rbx, Rcx, Rdx, Rsi, Rdi;
};

TEST(ImageDiagnostics, HaltProbeRegisterConvention) {
  for (uint16_t Answer : {uint16_t{0}, uint16_t{1}, uint16_t{0x0100}}) {
    ImageDriver D(Machine(Answer, 12));
    auto &Engine = dynamic_cast<image::ImageEngine &>(D.P.GetEngine());
    uint64_t Code = D.P.GetArena().CarveEngine(0x1000, 0x1000);
    std::memcpy(sim::Arena::At<void>(Code), kCheckRegisters.data(), kCheckRegisters.size());
    Engine.Cpu().AddCode({Code, Code + kCheckRegisters.size()});
    auto *Out = sim::Arena::At<After>(D.P.GetArena().CarveEngine(sizeof(After), 16));
    D.P.GetEngine().Call(Code, {D.Address("AsmCpuidReadSi"), sim::Arena::AddressOf(Out), 0xBACCD00B, 2, 0xA0706});
    EXPECT_EQ(Out->Rax & 0xFFFF, Answer) << "SI starts at 0 and comes back as the machine left it";
    EXPECT_EQ(Out->FlagsAfter, Out->FlagsBefore) << Answer;
    EXPECT_EQ(Out->Rbx, 0x1111111111111111u) << Answer;
    EXPECT_EQ(Out->Rcx, 0xBACCD00Bu) << Answer;
    EXPECT_EQ(Out->Rdx, 2u) << Answer;
    EXPECT_EQ(Out->Rsi, 0x3333333333333333u) << Answer;
    EXPECT_EQ(Out->Rdi, 0x4444444444444444u) << Answer;
    ASSERT_FALSE(D.Accesses().empty());
    EXPECT_EQ(D.Accesses().back().Kind, sim::AccessKind::CpuidProbe);
    EXPECT_EQ(D.Accesses().back().Address, 0xA0706u);
    EXPECT_EQ(D.Call("QueryHaltIntercept", {0xA0706}) & 0xFFFF, Answer);
  }
}

}  // namespace

namespace {

// The image's copy and fill (the ones it links: CopyMem and ZeroMem), an
// overlapping copy correct in both directions, nothing written outside the
// bytes named.
TEST(ImageMemory, CopyAndFillMoveExactlyTheBytesNamed) {
  ImageDriver D(sim::MachineConfig{});
  VOID *Buffer = nullptr;
  ASSERT_EQ(D.P.GetPool().AllocatePool(EfiBootServicesData, 64, &Buffer), status::kSuccess);
  auto *Bytes = static_cast<uint8_t *>(Buffer);
  const uint64_t At = reinterpret_cast<uint64_t>(Buffer);
  auto Fresh = [&] {
    for (int I = 0; I < 64; ++I) Bytes[I] = static_cast<uint8_t>(I);
  };
  auto Expect = [&](std::vector<uint8_t> Want) {
    for (int I = static_cast<int>(Want.size()); I < 64; ++I) Want.push_back(static_cast<uint8_t>(I));
    EXPECT_EQ(std::vector<uint8_t>(Bytes, Bytes + 64), Want);
  };
  struct Case {
    const char *Name, *Function;
    uint64_t A, B, C;  // arguments, offsets into the buffer where they are addresses
    std::vector<uint8_t> Want;
  } Cases[] = {
      {"copy up, overlapping", "CopyMem", 2, 0, 4, {0, 1, 0, 1, 2, 3}},
      {"copy down, overlapping", "CopyMem", 0, 2, 4, {2, 3, 4, 5, 4, 5}},
      {"copy of nothing", "CopyMem", 1, 0, 0, {}},
      {"zero", "ZeroMem", 3, 2, 0, {0, 1, 2, 0, 0}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Fresh();
    const bool Copy = std::string(C.Function) == "CopyMem";
    const uint64_t Result = D.Call(C.Function, {At + C.A, Copy ? At + C.B : C.B, C.C});
    EXPECT_EQ(Result, At + C.A);
    Expect(C.Want);
  }
}

}  // namespace
