// The CPU architectural protocol's interrupt handlers in the model, as OVMF's
// CPU driver keeps them (rig/probe's cpu.interrupt facts), and what the host
// engine does with a processor exception of driver code: it ends the call as a
// driver fault naming the exception, and delivers it to no handler (the image
// engine's delivery: tests/ImageEngineCpuTest.cpp and the probe's
// cpu.exception facts against OVMF).
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/HostFaultTrap.h"
#include "sim/Platform.h"

namespace {

TEST(CpuArchTest, RegisterInterruptHandlerKeepsOneHandlerPerVectorAsOvmfDoes) {
  sim::Platform P;
  P.Publish();
  constexpr uint64_t kHandler = 0x40001000, kOther = 0x40002000;
  struct Step {
    int64_t Vector;
    uint64_t Handler;
    uint64_t Status;  // EFI_STATUS
    uint64_t Then;    // the vector's handler afterwards
  } Steps[] = {
      {13, kHandler, 0, kHandler},                    // registered
      {13, kOther, 0x8000000000000014ull, kHandler},  // EFI_ALREADY_STARTED, the first stays
      {13, 0, 0, 0},                                  // unregistered
      {13, 0, 0x8000000000000002ull, 0},              // EFI_INVALID_PARAMETER: none to unregister
      {0, kOther, 0, kOther},                         // the first vector
      {255, kHandler, 0, kHandler},                   // the last
      {256, kHandler, 0x8000000000000003ull, 0},      // EFI_UNSUPPORTED: no such vector
      {-1, kHandler, 0x8000000000000003ull, 0},
      {INT64_MIN, kHandler, 0x8000000000000003ull, 0},
  };
  for (const Step &S : Steps) {
    SCOPED_TRACE(S.Vector);
    const uint64_t Args[3] = {0, static_cast<uint64_t>(S.Vector), S.Handler};
    EXPECT_EQ(P.Dispatch(sim::ServiceId::CpuArch_RegisterInterruptHandler, Args), S.Status);
    EXPECT_EQ(P.GetInterruptHandlers().HandlerFor(static_cast<uint64_t>(S.Vector)), S.Then);
  }
  EXPECT_EQ(P.GetInterruptHandlers().HandlerFor(13), 0u);
  EXPECT_EQ(P.Log().CallsTo("RegisterInterruptHandler").size(), std::size(Steps));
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
    sim::HostFaultTrap Trap;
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
