// The operating system after the driver on OVMF: dxesim boots the shipped
// image's timeline on the real DXE core, then Linux, and the report's
// operating system section shows what the OS found against what the driver
// published and reserved.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "LoudSkip.h"
#include "RunProgram.h"
#include "os/DefaultKernel.h"
#include "engines/ovmf/QemuSession.h"

namespace {

using Json = nlohmann::ordered_json;

// The OS's DSDT is OVMF's own, live, with the names appended: on a machine
// of another memory size than the recorded copy's (256M) its PCI hole, and so
// its bytes, differ from that copy, which the host and image engines take.
// What the driver publishes (the names) is the same on every engine; the
// table's address and bytes are the firmware's.
struct OsCase {
  const char *Scenario;
  const char *Memory;
  std::vector<std::string> Names;     // XMWA, LENA, XMWB, LENB as published and read
  std::vector<std::string> Reserved;  // bases of the windows that must lie in a runtime MMIO entry
};

const OsCase kCases[] = {
    {"ovmf-q35-os-table.json", "512M", {"0xFC000000", "0x1000000", "0xFD000000", "0x800000"}, {"0xFC000000", "0xFD000000"}},
    {"ovmf-q35-os-register.json", "256M", {"0xFE800000", "0x100000", "0x0", "0x0"}, {}},
};

// Skips loudly where QEMU, OVMF, mtools or the kernel are missing.
#define SKIP_WITHOUT_OS_BOOT()                                                                           \
  do {                                                                                                   \
    if (!dwos::DefaultKernel()) DWDXE_SKIP_LOUDLY("no /boot/vmlinuz-*-cloud-amd64 (scripts/setup.sh installs it)"); \
    ovmf::QemuOptions Probe; /* an ESP, so that mtools is looked for too */                              \
    Probe.Esp = {{ovmf::kRemovableBootPath, DXESIM_PATH}};                                               \
    const auto Missing = ovmf::MissingPrerequisites(Probe);                                              \
    if (!Missing.empty()) DWDXE_SKIP_LOUDLY("missing " + Missing.front());                               \
  } while (0)

Json BootWithOs(const std::string &Scenario, const std::string &Memory = "256M", std::vector<std::string> More = {}) {
  std::vector<std::string> Args = {DXESIM_PATH, "boot", std::string(DXESIM_SCENARIO_DIR) + "/" + Scenario, "--engine", "ovmf",
                                   "--os", "--memory", Memory, "--json"};
  Args.insert(Args.end(), More.begin(), More.end());
  const std::string Out = dwtest::RunProgram(Args).Out;
  const Json Report = Json::parse(Out, nullptr, false);
  EXPECT_FALSE(Report.is_discarded()) << Out.substr(0, 2000);
  return Report;
}

void ExpectTheOsAgrees(const OsCase &C, const Json &R) {
  EXPECT_EQ(R["dsdt"]["source"], "OVMF's own DSDT with the names added");
  const Json &Firmware = R["dsdt"]["firmware_dsdt"];
  EXPECT_EQ(Firmware["installed_is_it_with_the_names"], true) << Firmware.dump();
  EXPECT_EQ(Firmware["scenario_copy_matches"], std::string(C.Memory) == "256M") << Firmware.dump();
  const Json &Os = R["operating_system"];
  ASSERT_EQ(Os["booted"], true) << Os.dump(2);
  EXPECT_EQ(Os["report_complete"], true);
  EXPECT_EQ(Os["agree"], true) << Os["disagreements"].dump(2);
  EXPECT_EQ(Os["checksum_warning"], nullptr);
  EXPECT_EQ(Os["dsdt"]["checksum_valid"], true);
  EXPECT_EQ(Os["dsdt"]["identical_to_published"], true);
  for (size_t I = 0; I < C.Names.size(); I++) {
    EXPECT_EQ(Os["names"][I]["published"], C.Names[I]) << Os["names"][I]["name"];
    EXPECT_EQ(Os["names"][I]["os"], C.Names[I]) << Os["names"][I]["name"];
  }
  ASSERT_EQ(Os["reserved_windows"].size(), C.Reserved.size());
  for (size_t I = 0; I < C.Reserved.size(); I++) {
    EXPECT_EQ(Os["reserved_windows"][I]["base"], C.Reserved[I]);
    EXPECT_EQ(Os["reserved_windows"][I]["in_runtime_mmio"], true);
  }
}

TEST(OsAfterDriver, TheOsReadsThePublishedWindowsWithoutAChecksumWarningInsideTheReservation) {
  SKIP_WITHOUT_OS_BOOT();
  for (const OsCase &C : kCases) {
    SCOPED_TRACE(C.Scenario);
    const Json R = BootWithOs(C.Scenario, C.Memory);
    if (R.is_object()) ExpectTheOsAgrees(C, R);
  }
}

// Dispatched by OVMF's core, the driver's windows reach the OS that the boot
// manager's boot option (our application) starts after ready-to-boot.
TEST(OsAfterDriver, TheOsAgreesWithTheDriverOvmfsDispatcherRan) {
  SKIP_WITHOUT_OS_BOOT();
  const OsCase &C = kCases[0];
  const Json R = BootWithOs(C.Scenario, C.Memory, {"--dispatch", "dxe"});
  ASSERT_TRUE(R.is_object());
  ExpectTheOsAgrees(C, R);
  const Json &D = R["engine"]["dispatch"];
  EXPECT_EQ(D["driver"]["dispatched"], true);
  EXPECT_EQ(D["ready_to_boot"]["our_boot_option_started"], true);
  EXPECT_EQ(D["ready_to_boot"]["signalled_for"].size(), 1u) << D["ready_to_boot"].dump();
}

TEST(OsAfterDriver, NoOperatingSystemBootsAfterTheDriverStoppedTheMachine) {
  SKIP_WITHOUT_OS_BOOT();
  // QEMU's processor has the configuration window off: the driver stops with 0xA0876.
  const Json R = BootWithOs("ovmf-q35.json");
  ASSERT_TRUE(R.is_object());
  EXPECT_EQ(R["outcome"]["stop_code"], "0x000A0876");
  EXPECT_EQ(R["operating_system"]["booted"], false);
  EXPECT_EQ(R["operating_system"]["reason"], "the driver stopped the machine: no operating system boots after a fatal stop");
}

}  // namespace
