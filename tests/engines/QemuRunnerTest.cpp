// The runner's parts that need no QEMU: the ESP image and its path rules, the
// machine's arguments, the prerequisites.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "support/ChildProcess.h"
#include "QemuAvailable.h"
#include "engines/ovmf/QemuSession.h"

namespace {

namespace fs = std::filesystem;

// Compares whole arguments: a text that is only part of a longer argument does not count.
bool HasArg(const std::vector<std::string> &Args, const std::string &Arg) {
  return std::find(Args.begin(), Args.end(), Arg) != Args.end();
}

TEST(EspImage, FilesComeBackFromTheImage) {
  ovmf::QemuOptions Tools;
  Tools.Esp = {{"x", "/dev/null"}};
  SKIP_OR_FAIL_WITHOUT_QEMU(Tools);
  support::ScratchDir Dir("dwdxe-esp-test");
  const fs::path Host = Dir.Path() / "app.efi";
  // The temporary stream is closed at the end of the statement, so the bytes are on disk before
  // BuildEspImage reads the file.
  std::ofstream(Host) << "MZ application bytes";
  const fs::path Image = Dir.Path() / "esp.img";
  // One host file serves three places: the boot path, a second file in the same directory and the
  // root.
  ovmf::BuildEspImage({{ovmf::kRemovableBootPath, Host}, {"EFI/BOOT/extra.txt", Host}, {"top.txt", Host}}, Image);
  // The boot path is spelled out here instead of using kRemovableBootPath, so a change to that
  // constant shows up as a failure.
  for (const char *Path : {"::/EFI/BOOT/BOOTX64.EFI", "::/EFI/BOOT/extra.txt", "::/top.txt"}) {
    const support::RunOutput Out =
        support::RunToEnd({"mtype", "-i", Image.string(), Path}, Dir.Path() / "mtype.log", std::chrono::seconds(20));
    EXPECT_EQ(Out.Status.Code, 0) << Path;
    EXPECT_EQ(Out.Output, "MZ application bytes") << Path;
  }
}

TEST(EspImage, RejectsPathsTheEspCannotHold) {
  support::ScratchDir Dir("dwdxe-esp-test");
  // A real file, so the rows that use it can fail on the path inside the ESP alone; the last two
  // rows give a directory and a missing file instead.
  const fs::path Host = Dir.Path() / "f";
  std::ofstream(Host) << "x";
  const struct {
    // The entry at fault comes last, since the failure messages name Files.back().
    std::vector<ovmf::EspFile> Files;
    const char *Message;
  } Cases[] = {
      {{{"", Host}}, "must be relative and not empty"},
      {{{"/EFI/BOOT/BOOTX64.EFI", Host}}, "must be relative"},
      {{{"EFI//BOOTX64.EFI", Host}}, "empty, '.' or '..' component"},
      {{{"EFI/../BOOTX64.EFI", Host}}, "empty, '.' or '..' component"},
      {{{"EFI/BOOT/", Host}}, "empty, '.' or '..' component"},
      {{{"a.efi", Host}, {"a.efi", Host}}, "given twice"},
      {{{"a.efi", Dir.Path()}}, "not a regular file"},
      {{{"a.efi", Dir.Path() / "absent"}}, "not a regular file"},
  };
  for (const auto &C : Cases) {
    try {
      ovmf::BuildEspImage(C.Files, Dir.Path() / "esp.img");
      ADD_FAILURE() << "accepted " << C.Files.back().PathInEsp;
    } catch (const support::RunnerError &E) {
      EXPECT_NE(std::string(E.what()).find(C.Message), std::string::npos) << E.what();
    }
    // A refusal must leave no image behind, and as the cases share one output path this also gives
    // the next one a clean start.
    EXPECT_FALSE(fs::exists(Dir.Path() / "esp.img")) << C.Files.back().PathInEsp;
  }
}

TEST(QemuArguments, CodeReadOnlyVarsFromTheCopyCommasDoubled) {
  ovmf::QemuOptions O;
  O.Esp = {{ovmf::kRemovableBootPath, "/dev/null"}};
  // A comma separates the parts of a QEMU option, so one in a file name has to be written twice.
  // Without a port there must be no -gdb.
  const std::vector<std::string> A = ovmf::QemuArguments(O, "/tmp/a,b", std::nullopt);
  EXPECT_TRUE(HasArg(A, "if=pflash,format=raw,unit=0,readonly=on,file=" + std::string(ovmf::kDebianOvmfCode)));
  EXPECT_TRUE(HasArg(A, "if=pflash,format=raw,unit=1,file=/tmp/a,,b/vars.fd"));
  EXPECT_TRUE(HasArg(A, "if=virtio,format=raw,file=/tmp/a,,b/esp.img"));
  EXPECT_TRUE(HasArg(A, "isa-debug-exit,iobase=0xf4,iosize=4"));
  EXPECT_FALSE(HasArg(A, "-gdb"));

  // Firmware without a separate variables file: the run directory's ovmf.fd takes unit 0 and is
  // not read-only, unlike the code file above.
  O.Ovmf = {"/own/OVMF.fd", std::nullopt};
  O.GdbHoldAtStart = true;
  const std::vector<std::string> Unified = ovmf::QemuArguments(O, "/tmp/d", 1234);
  EXPECT_TRUE(HasArg(Unified, "if=pflash,format=raw,unit=0,file=/tmp/d/ovmf.fd"));
  EXPECT_TRUE(HasArg(Unified, "tcp:127.0.0.1:1234"));
  EXPECT_TRUE(HasArg(Unified, "-S"));
}

TEST(QemuSession, MissingFirmwareIsAClearErrorBeforeAnythingRuns) {
  ovmf::QemuOptions O;
  // Both files are absent; the error has to name the code file.
  O.Ovmf = {"/nonexistent/CODE.fd", fs::path("/nonexistent/VARS.fd")};
  try {
    // The constructor itself must throw, so FAIL is reached only if it returns.
    ovmf::QemuSession Session(O);
    FAIL() << "started without firmware";
  } catch (const support::RunnerError &E) {
    EXPECT_NE(std::string(E.what()).find("firmware file /nonexistent/CODE.fd"), std::string::npos) << E.what();
  }
}

// ovmfboot refuses a bad command line with one message and status 2 before
// anything is built or started.
TEST(OvmfBoot, BadCommandLineIsOneMessageAndStatusTwo) {
  const struct {
    // Without the program name, which is put in front below. The empty list is therefore a call
    // with no arguments.
    std::vector<std::string> Args;
    const char *Message;
  } Cases[] = {
      {{}, "ovmfboot: no application given"},
      {{"a.efi", "b.efi"}, "ovmfboot: one application only (a.efi, b.efi)"},
      {{"--frobnicate", "a.efi"}, "ovmfboot: unknown option --frobnicate"},
      {{"--timeout", "0", "a.efi"}, "ovmfboot: --timeout: '0' is not a number of seconds from 1 to 3600"},
      {{"--timeout", "9x", "a.efi"}, "ovmfboot: --timeout: '9x' is not a number of seconds from 1 to 3600"},
      {{"--vars", "v.fd", "a.efi"}, "ovmfboot: --vars goes with --code"},
      {{"a.efi", "--serial"}, "ovmfboot: --serial: needs a value"},
  };
  support::ScratchDir Dir("dwdxe-ovmfboot-test");
  for (const auto &C : Cases) {
    std::vector<std::string> Argv = {OVMFBOOT_PATH};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    const support::RunOutput Out = support::RunToEnd(Argv, Dir.Path() / "log", std::chrono::seconds(20));
    // The exit status is checked as well as the text, since a script can tell a bad command line
    // only by that.
    EXPECT_EQ(Out.Status.Code, 2) << C.Message;
    // The first line must match in full, while any output after it is ignored. If there is no
    // newline, find gives npos and the whole output is compared.
    EXPECT_EQ(Out.Output.substr(0, Out.Output.find('\n')), C.Message);
  }
}

}  // namespace
