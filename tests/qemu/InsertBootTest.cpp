// A flash image insert wrote boots on QEMU to the boot manager, which starts
// the application on the disk: the test-only file in the DXE volume holds the
// shipped driver behind a depex naming a protocol nobody installs, so the
// dispatcher finds it and never runs it (were it run, the driver would stop
// the machine with 0xA0876, as QEMU's MSR 0xC0010058 reads 0), and the image,
// its LZMA stream encoded again, still boots.
#include <gtest/gtest.h>

#include "tests/flash/FlashTestSupport.h"
#include "engines/ovmf/QemuSession.h"

namespace flashtest {
namespace {

using namespace std::chrono_literals;

struct BootCase {
  const char *Name;
  fs::path Code;
  fs::path Vars;
};

void PrintTo(const BootCase &Case, std::ostream *Out) { *Out << Case.Name; }

class InsertedImageBoots : public ::testing::TestWithParam<BootCase> {};

TEST_P(InsertedImageBoots, ToTheBootManagerWithAFileWhoseDepexNeverHolds) {
  const BootCase &C = GetParam();
  ovmf::QemuOptions O;
  O.Ovmf = {C.Code, C.Vars};
  O.Esp = {{ovmf::kRemovableBootPath, kDebugExitApp}};
  if (!ovmf::MissingPrerequisites(O).empty()) DWDXE_SKIP_LOUDLY(ovmf::MissingPrerequisites(O).front());
  support::ScratchDir Dir("dwdxe-boot-test");
  const fs::path Out = Dir.Path() / "with-file.fd";
  const dwtest::ProgramRun Insert = Dxesim({"firmware", "insert", C.Code.string(), kNeverFfs.string(), "-o", Out.string()});
  ASSERT_EQ(Insert.Status, 0) << Insert.Err;
  O.Ovmf.Code = Out;
  const ovmf::QemuResult R = ovmf::BootOnce(O, 120s);
  EXPECT_FALSE(R.TimedOut) << "the boot never reached the application";
  EXPECT_EQ(R.DebugExit, 0x31u) << R.Stderr;
  EXPECT_EQ(R.Debugcon, "debug-exit app: hello from OVMF\n");
}

INSTANTIATE_TEST_SUITE_P(DebianOvmf, InsertedImageBoots,
                         ::testing::Values(BootCase{"OVMF_CODE_4M", kOvmf4M, "/usr/share/OVMF/OVMF_VARS_4M.fd"},
                                           BootCase{"OVMF_CODE", kOvmf2M, "/usr/share/OVMF/OVMF_VARS.fd"}),
                         [](const auto &Info) { return std::string(Info.param.Name); });

}  // namespace
}  // namespace flashtest
