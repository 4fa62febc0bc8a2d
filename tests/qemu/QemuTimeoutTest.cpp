// A boot on OVMF that runs past its time is ended: the result says so and no
// QEMU process is left behind (the test has no child left to reap). One whose
// harness has not begun by then never reached it, which is not a timeout.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

#include "HarnessRequest.h"
#include "QemuAvailable.h"

namespace {

using std::chrono::milliseconds;

TEST(QemuBootTimeout, ABootPastItsTimeIsEndedAndLeavesNoProcess) {
  ovmf::QemuOptions Needs;
  Needs.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Needs);
  struct Case {
    const char *Name;
    const char *Driver;
    milliseconds Timeout;
    bool TimedOut;
    bool Resumed;  // from the machine saved as the harness starts (the test binary's folder of states)
  } Cases[] = {
      // Resumed (the state made first, below), the harness begins within a
      // second; the driver never returns.
      {"the image never returns", DWDXE_SPINNINGIMAGE_EFI, milliseconds(8000), true, true},
      {"ended before the harness", DWDXE_EFI_IMAGE_PATH, milliseconds(1000), false, false},
  };
  // The machine's state, made (or found) by a boot that ends, so that the
  // timed boot's time goes to the driver that never returns.
  ovmf::OvmfBootRequest Warm = dwtest::LoadingOneDriver(DWDXE_EFI_IMAGE_PATH);
  Warm.StateFolder = std::getenv("DXESIM_STATE_DIR");
  sim::Machine WarmMachine;
  ASSERT_TRUE(ovmf::BootOnOvmf(Warm, WarmMachine).Log.TimelineEnded);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ovmf::OvmfBootRequest Request = dwtest::LoadingOneDriver(C.Driver);
    if (C.Resumed) Request.StateFolder = std::getenv("DXESIM_STATE_DIR");
    Request.Timeout = C.Timeout;
    sim::Machine Machine;
    const ovmf::OvmfBootResult R = ovmf::BootOnOvmf(Request, Machine);
    EXPECT_EQ(R.TimedOut, C.TimedOut);
    EXPECT_EQ(R.NeverReachedHarness, !C.TimedOut);
    EXPECT_EQ(R.Log.Began, C.TimedOut);
    EXPECT_FALSE(R.QemuRefused || R.QemuEndedItself);
    EXPECT_FALSE(R.StoppedWith.has_value());
    EXPECT_FALSE(R.Log.TimelineEnded);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
