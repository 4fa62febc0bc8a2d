// The runner on real firmware: an application of ours prints and ends the
// machine; a machine that never ends is ended by the timeout and leaves no
// process or file behind; the gdb stub listens on the port the session names.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "QemuAvailable.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void ExpectGone(pid_t Pid) {
  EXPECT_EQ(kill(Pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "QEMU " << Pid << " still exists";
}

TEST(QemuBoot, ApplicationPrintsAndEndsTheMachine) {
  ovmf::QemuOptions O;
  O.Esp = {{ovmf::kRemovableBootPath, DWDXE_DEBUGEXITAPP_EFI}};
  O.CaptureSerial = true;
  SKIP_OR_FAIL_WITHOUT_QEMU(O);
  const ovmf::QemuResult R = ovmf::BootOnce(O, 60s);
  EXPECT_FALSE(R.TimedOut) << R.Stderr;
  EXPECT_EQ(R.DebugExit, 0x31u) << R.Stderr;
  EXPECT_EQ(R.Debugcon, "debug-exit app: hello from OVMF\n");
  EXPECT_FALSE(R.Serial.empty());
}

TEST(QemuBoot, TimeoutEndsTheMachineAndLeavesNothingBehind) {
  ovmf::QemuOptions O;  // no disk: the firmware waits in its shell for ever
  SKIP_OR_FAIL_WITHOUT_QEMU(O);
  pid_t Pid;
  fs::path Dir;
  {
    ovmf::QemuSession Session(O);
    Pid = Session.Pid();
    Dir = Session.Directory();
    EXPECT_TRUE(Session.Running());
    const ovmf::QemuResult R = Session.Wait(1500ms);
    EXPECT_TRUE(R.TimedOut);
    EXPECT_FALSE(R.DebugExit.has_value());
    EXPECT_FALSE(Session.Running());
    ExpectGone(Pid);
  }
  EXPECT_FALSE(fs::exists(Dir));
}

TEST(QemuBoot, GdbStubListensAndTheDestructorEndsAHeldMachine) {
  ovmf::QemuOptions O;
  O.GdbStub = true;
  O.GdbHoldAtStart = true;
  SKIP_OR_FAIL_WITHOUT_QEMU(O);
  pid_t Pid;
  {
    ovmf::QemuSession Session(O);
    Pid = Session.Pid();
    ASSERT_TRUE(Session.GdbPort().has_value());
    sockaddr_in Address{};
    Address.sin_family = AF_INET;
    Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Address.sin_port = htons(*Session.GdbPort());
    bool Connected = false;
    for (int Try = 0; Try < 1000 && !Connected && Session.Running(); Try++) {  // up to 10 s on a loaded machine
      const int Fd = socket(AF_INET, SOCK_STREAM, 0);
      Connected = connect(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0;
      close(Fd);
      if (!Connected) usleep(10000);
    }
    EXPECT_TRUE(Connected);
    EXPECT_EQ(Session.DebugconSoFar(), "");
  }
  ExpectGone(Pid);
}

}  // namespace
