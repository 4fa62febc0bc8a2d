// The conformance probe's live run on OVMF against the recording, so a
// changed firmware (or a probe changed without a new recording) shows.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProbeFacts.h"
#include "QemuAvailable.h"

namespace {

using namespace probe_facts;
using namespace std::chrono_literals;

const std::filesystem::path kRecording = std::filesystem::path(DWDXE_OVMF_FIXTURE_DIR) / "probe-ovmf-q35.txt";

TEST(QemuBootProbe, LiveOvmfRunMatchesTheRecording) {
  ovmf::QemuOptions O;
  O.Esp = {{ovmf::kRemovableBootPath, DWDXE_CONFORMANCEPROBE_EFI}};
  SKIP_OR_FAIL_WITHOUT_QEMU(O);
  const ovmf::QemuResult R = ovmf::BootOnce(O, 90s);
  ASSERT_FALSE(R.TimedOut) << "the probe did not end the machine; it printed:\n" << R.Debugcon;
  ASSERT_EQ(R.DebugExit, 0x10u) << R.Stderr << R.Debugcon;
  const Facts Live = ParseFacts(SplitLines(R.Debugcon), "the probe on OVMF");
  for (const Mismatch &M : Compare(ReadFactsFile(kRecording), Live, true)) {
    ADD_FAILURE() << M.Key << ": recorded '" << M.Recorded << "', OVMF now says '" << M.Other
                  << "' (record anew with ovmfboot if the firmware or the probe changed on purpose)";
  }
}

}  // namespace
