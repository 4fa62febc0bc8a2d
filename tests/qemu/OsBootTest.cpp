// The operating system boot on OVMF without a driver before it: the kernel
// started from the ESP by our loader with its initramfs reports on the serial
// console, holds the firmware's own DSDT, and ends the machine itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "LoudSkip.h"
#include "os/DefaultKernel.h"
#include "os/OsBoot.h"
#include "os/SerialReport.h"
#include "engines/ovmf/QemuSession.h"

namespace {

using namespace std::chrono_literals;

// Boots one machine whose ESP holds the loader, the kernel and the initramfs, then judges the run
// from the debug-exit value and the parsed serial log. A missing kernel, initramfs or tool skips
// the test before QEMU starts.
TEST(OsBoot, KernelStartedByOurLoaderReportsAndEndsTheMachine) {
  const auto Kernel = dwos::DefaultKernel();
  if (!Kernel) DWDXE_SKIP_LOUDLY("no /boot/vmlinuz-*-cloud-amd64 (scripts/setup.sh installs linux-image-cloud-amd64)");
  if (std::string(DWDXE_INITRAMFS).empty()) DWDXE_SKIP_LOUDLY("this build has no initramfs (busybox missing)");
  ovmf::QemuOptions O;
  O.Esp = {{ovmf::kRemovableBootPath, DWDXE_OSSTARTAPP_EFI},
           {dwos::kEspKernelPath, *Kernel},
           {dwos::kEspInitrdPath, DWDXE_INITRAMFS}};
  O.CaptureSerial = true;
  // With this, a guest reset ends QEMU instead of booting the machine again until the timeout.
  O.ExtraArgs = {"-no-reboot"};
  // Asked once the options are filled in, as what is needed depends on them: an ESP needs mtools.
  const auto Missing = ovmf::MissingPrerequisites(O);
  if (!Missing.empty()) DWDXE_SKIP_LOUDLY("missing " + Missing.front());

  const ovmf::QemuResult R = ovmf::BootOnce(O, 120s);
  // Shows the log's last 3000 bytes: 5000 start at 2000, while 1200 start at 0, where the unsigned
  // subtraction would wrap.
  ASSERT_FALSE(R.TimedOut) << R.Debugcon << R.Serial.substr(R.Serial.size() > 3000 ? R.Serial.size() - 3000 : 0);
  EXPECT_EQ(R.DebugExit, DWOS_EXIT_VALUE) << R.Debugcon << R.Stderr;
  const dwos::OsReport Os = dwos::ParseSerialLog(R.Serial);
  EXPECT_TRUE(Os.Began);
  EXPECT_TRUE(Os.Ended);
  EXPECT_TRUE(Os.Problems.empty()) << Os.Problems.front();
  EXPECT_FALSE(Os.Kernel.empty());

  // The recorded bytes hold for a 256M machine, since another size moves the PCI hole, so the
  // options leave the memory size alone.
  std::ifstream In(std::filesystem::path(DWDXE_SOURCE_DIR) / "fixtures/os/ovmf-q35-dsdt.aml", std::ios::binary);
  const std::vector<uint8_t> Firmware(std::istreambuf_iterator<char>(In), {});
  // Must stop the test here, as the next check dereferences the table.
  ASSERT_TRUE(Os.Dsdt.has_value()) << Os.DsdtProblem;
  EXPECT_EQ(*Os.Dsdt, Firmware) << "the OS holds QEMU's q35 DSDT as OVMF installs it";
  EXPECT_FALSE(dwos::DsdtChecksumWarning(Os).has_value());
  bool Loaded = false;
  for (const std::string &Line : Os.AcpiLines) Loaded |= Line.find("AML tables successfully acquired and loaded") != std::string::npos;
  EXPECT_TRUE(Loaded);
  EXPECT_GT(Os.MemoryMap.size(), 10u);
  EXPECT_FALSE(Os.E820.empty());
  EXPECT_FALSE(Os.Iomem.empty());
  EXPECT_FALSE(Os.RootBus.empty()) << "the host bridge's _CRS as the kernel's interpreter evaluated it";
}

}  // namespace
