// The CPU architectural protocol's interrupt handlers in the model, as OVMF's
// CPU driver keeps them (rig/probe's cpu.interrupt facts; the image engine's
// delivery of an exception to them: tests/engines/ImageEngineCpuTest.cpp and
// the probe's cpu.exception facts against OVMF).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

#include "HostPlatform.h"

namespace {

TEST(CpuArchTest, RegisterInterruptHandlerKeepsOneHandlerPerVectorAsOvmfDoes) {
  HostPlatform P;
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

}  // namespace
