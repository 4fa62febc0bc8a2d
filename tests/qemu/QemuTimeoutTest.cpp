// A boot on OVMF that runs past its time is ended: the result says so and no
// QEMU process is left behind (the test has no child left to reap).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

#include "QemuAvailable.h"
#include "engines/ovmf/HarnessInputWriter.h"
#include "engines/ovmf/OvmfBoot.h"

namespace {

TEST(QemuBootTimeout, ABootPastItsTimeIsEndedAndLeavesNoProcess) {
  ovmf::QemuOptions Needs;
  Needs.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Needs);
  ovmf::HarnessInputWriter Input;
  Input.Add(harness::InputTag::Services, harness::ServicesRecord{1, 1, 1, 1, {}});
  Input.Add(harness::InputTag::Step, harness::StepRecord{static_cast<uint32_t>(harness::StepKind::LoadDriver), 1});
  ovmf::OvmfBootRequest Request;
  Request.Harness = DWDXE_OVMFHARNESS_EFI;
  Request.Driver = DWDXE_EFI_IMAGE_PATH;
  Request.S3LibraryOnly = DWDXE_S3LIB_EFI_IMAGE_PATH;
  Request.Input = Input.Finish();
  Request.Timeout = std::chrono::milliseconds(1500);  // OVMF takes longer than this to reach the harness
  sim::Machine Machine;
  const ovmf::OvmfBootResult R = ovmf::BootOnOvmf(Request, Machine);
  EXPECT_TRUE(R.TimedOut);
  EXPECT_FALSE(R.StoppedWith.has_value());
  EXPECT_FALSE(R.Log.TimelineEnded);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
