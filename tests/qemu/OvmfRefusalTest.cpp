// A machine QEMU refuses, and a firmware that never starts the harness, are
// told apart from each other and from a timeout, each at once (not at the
// timeout) with its own message and exit status: 6 QEMU refused (its own
// words), 7 never reached the harness.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "QemuAvailable.h"
#include "RunProgram.h"
#include "engines/ovmf/QemuSession.h"
#include "support/Pattern.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

std::string WriteBytes(const fs::path &Path, size_t Size) {
  std::mt19937 Random(22);
  std::ofstream Out(Path, std::ios::binary);
  for (size_t At = 0; At < Size; At++) Out.put(static_cast<char>(Random()));
  return Path.string();
}

// The first Size bytes of Debian's OVMF, in Path.
std::string Cut(const fs::path &Path, size_t Size) {
  std::ifstream In(ovmf::kDebianOvmfCode, std::ios::binary);
  std::vector<char> Bytes(Size);
  In.read(Bytes.data(), static_cast<std::streamsize>(Size));
  std::ofstream(Path, std::ios::binary).write(Bytes.data(), In.gcount());
  return Path.string();
}

TEST(OvmfRefusal, RefusedAndNeverReachedAreToldApartAtOnce) {
  ovmf::QemuOptions Needs;
  Needs.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Needs);
  const support::ScratchDir Dir("dwdxe-refusal-test");
  struct Case {
    const char *Name;
    std::vector<std::string> Args;
    int Status;
    std::string Message;  // a regular expression
  } Cases[] = {
      {"an empty firmware file", {"--firmware", WriteBytes(Dir.Path() / "empty.fd", 0)}, 6,
       "QEMU refused the machine \\(.*empty\\.fd, 256M of memory\\): .*pflash0 has invalid size 0.*"},
      {"more memory than the host gives", {"--memory", "2048G"}, 6,
       "QEMU refused the machine \\(.*, 2048G of memory\\): .*cannot set up guest memory.*"},
      {"random bytes", {"--firmware", WriteBytes(Dir.Path() / "random.fd", 256 << 10), "--timeout", "2"}, 7,
       "the firmware never reached the harness \\(.*random\\.fd, 256M of memory\\): it had not started the harness "
       "within 2 s .*"},
      {"too little memory for OVMF", {"--memory", "8M"}, 7,
       "the firmware never reached the harness \\(.*, 8M of memory\\): the machine reset or switched itself off .*"},
      // Found in seconds by where the processor stays, not at the harness's 60 s.
      {"OVMF cut to 2 MiB", {"--firmware", Cut(Dir.Path() / "cut.fd", 2 << 20)}, 7,
       "the firmware never reached the harness \\(.*cut\\.fd, 256M of memory\\): its processor never left the "
       "16-bit mode it starts in .*"},
      {"memory OVMF cannot live in", {"--memory", "32M"}, 7,
       "the firmware never reached the harness \\(.*, 32M of memory\\): its processor stayed at 0x[0-9A-F]+ \\(a "
       "dead loop or an idle wait\\) after [0-9]+ s .*"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<std::string> Argv = {DXESIM_PATH, "boot", "--engine", "ovmf"};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    const dwtest::ProgramRun Ran = dwtest::RunProgram(Argv, std::chrono::seconds(60));
    EXPECT_EQ(Ran.Status, C.Status) << Ran.Err;
    EXPECT_EQ(Ran.Out, "");
    EXPECT_TRUE(support::Pattern("dxesim: " + C.Message + "\n").Matches(Ran.Err)) << Ran.Err;
  }
}

}  // namespace
