// What the runner leaves behind when a signal ends it or a child runs too
// long (nothing: no child, no grandchild, no scratch folder), and the inputs
// that would have made iasl misread its arguments or take the machine's memory.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "DxesimFixture.h"
#include "Processes.h"
#include "support/ChildProcess.h"
#include "support/Pattern.h"
#include "support/RunnerError.h"

namespace {

namespace fs = std::filesystem;
using dwtest::DxesimTest;
using dwtest::ReadText;
using dwtest::Result;
using namespace std::chrono_literals;

constexpr const char *kAsl =
    "DefinitionBlock (\"\", \"DSDT\", 2, \"OEM\", \"X\", 1)\n{\n  Name (XMWA, 0xFC000000)\n}\n";

pid_t PidIn(const fs::path &File) {
  const std::string Text = ReadText(File);
  return Text.empty() || Text.back() != '\n' ? 0 : static_cast<pid_t>(std::stol(Text));
}

// An "iasl" that starts a grandchild and waits for it, writing both PIDs.
std::string HangingIasl(const fs::path &Dir) {
  const fs::path Script = Dir / "iasl";
  std::ofstream(Script) << "#!/bin/sh\nsleep 1000 &\necho $! > '" << (Dir / "sleep.pid").string() << "'\nwait\n";
  fs::permissions(Script, fs::perms::owner_all);
  return Script.string();
}

// SIGINT, SIGTERM and SIGHUP, to dxesim alone or to its process group (as
// Ctrl-C in a terminal does), mid-compile: dxesim ends by that signal, its
// iasl and what iasl started are gone, and so is its scratch folder.
TEST_F(DxesimTest, ASignalMidBootEndsTheChildrenAndRemovesTheScratchFolders) {
  struct Case {
    const char *Name;
    int Signal;
    bool ToGroup;
  } Cases[] = {{"SIGINT", SIGINT, false},
               {"SIGTERM", SIGTERM, false},
               {"SIGHUP", SIGHUP, false},
               {"SIGINT to the group", SIGINT, true}};
  const std::string Asl = Write("dsdt.asl", kAsl);
  const std::string Scenario = Write("s.json", R"({"acpi": {"dsdt": {"asl": "dsdt.asl"}}})");
  const std::string Iasl = HangingIasl(Dir);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path Tmp = Dir / "tmp";
    fs::create_directories(Tmp);
    fs::remove(Dir / "sleep.pid");
    support::ChildProcess Dxesim({DXESIM_PATH, "boot", Scenario}, Dir / "out", Dir / "err",
                                 {"TMPDIR=" + Tmp.string(), "DXESIM_IASL=" + Iasl});
    ASSERT_TRUE(dwtest::WaitUntil([&] { return PidIn(Dir / "sleep.pid") != 0; }, 20s)) << ReadText(Dir / "err");
    const pid_t Sleep = PidIn(Dir / "sleep.pid");
    EXPECT_EQ(dwtest::FolderEntries(Tmp).size(), 1u) << "the compile's scratch folder";
    kill(C.ToGroup ? -Dxesim.Pid() : Dxesim.Pid(), C.Signal);
    const std::optional<support::ExitStatus> Status = Dxesim.WaitFor(10s);
    ASSERT_TRUE(Status.has_value());
    EXPECT_EQ(Status->Signal, std::optional<int>(C.Signal));
    EXPECT_FALSE(dwtest::ProcessAlive(Sleep)) << "iasl's own child";
    EXPECT_TRUE(dwtest::FolderEntries(Tmp).empty());
    if (dwtest::ProcessAlive(Sleep)) kill(Sleep, SIGKILL);
  }
}

// A child ended at its timeout, or one that ends leaving a process behind in
// its group: what it started is ended with it.
TEST_F(DxesimTest, AChildEndedOrEndingTakesItsGroupWithIt) {
  struct Case {
    const char *Name;
    const char *Script;
  } Cases[] = {{"ended at its timeout", "sleep 1000 & echo $! > \"$0\"; wait"},
               {"ended leaving a child", "sleep 1000 & echo $! > \"$0\""}};
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    const fs::path PidFile = Dir / "sleep.pid";
    fs::remove(PidFile);
    try {
      support::RunToEnd({"sh", "-c", C.Script, PidFile.string()}, Dir / "log", 1s);
    } catch (const support::RunnerError &) {
      // the one that ran past its time
    }
    const pid_t Sleep = PidIn(PidFile);
    ASSERT_NE(Sleep, 0);
    EXPECT_TRUE(dwtest::WaitUntil([&] { return !dwtest::ProcessAlive(Sleep); }, 2s));
    if (dwtest::ProcessAlive(Sleep)) kill(Sleep, SIGKILL);
  }
}

// An ASL file whose name begins with '-' is a file to iasl, not an option; an
// include of a device is refused, naming the include, before iasl runs (iasl
// reads an include whole: /dev/zero took all the memory it could get).
TEST_F(DxesimTest, AslFilesAreFilesAndTheirIncludesAreCheckedFirst) {
  Write("-vd.asl", kAsl);
  Write("dash.json", R"({"acpi": {"dsdt": {"asl": "-vd.asl"}}})");
  const dwtest::ProgramRun Ran = dwtest::RunProgram({"env", "-C", Dir.string(), DXESIM_PATH, "boot", "dash.json", "--json"});
  EXPECT_EQ(Ran.Status, 0) << Ran.Err;
  EXPECT_EQ(Ran.Err, "");

  const std::string Zero = Write("zero.asl", "DefinitionBlock (\"\", \"DSDT\", 2, \"OEM\", \"X\", 1)\n{\n"
                                             "  // Include (\"/dev/null\")\n  Include (\"/dev/zero\")\n}\n");
  const Result R = Run({"boot", Write("zero.json", R"({"acpi": {"dsdt": {"asl": "zero.asl"}}})")});
  EXPECT_EQ(R.Status, 2);
  EXPECT_EQ(R.Err, "dxesim: " + Zero + ":4: the include \"/dev/zero\" is not a regular file (a device, pipe or socket): "
                   "iasl would read it until its memory runs out\n");
}

// A temporary folder the runner cannot make its scratch folder in is named,
// as TMPDIR, with the reason; an empty TMPDIR is no TMPDIR (/tmp).
TEST_F(DxesimTest, AnUnusableTemporaryFolderIsNamed) {
  const fs::path ReadOnly = Dir / "ro";
  fs::create_directories(ReadOnly);
  fs::permissions(ReadOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const bool Root = access(ReadOnly.c_str(), W_OK) == 0;
  struct Case {
    const char *Name;
    std::string Tmpdir;
    std::string Message;
  } Cases[] = {{"missing", (Dir / "absent").string(), (Dir / "absent").string() + " \\(TMPDIR\\): No such file or directory"},
               {"a file", Write("file", ""), (Dir / "file").string() + " \\(TMPDIR\\): Not a directory"},
               {"read-only", ReadOnly.string(), ReadOnly.string() + " \\(TMPDIR\\): Permission denied"}};
  const std::string Scenario = Write("s.json", R"({"acpi": {"dsdt": {"asl": "dsdt.asl"}}})");
  Write("dsdt.asl", kAsl);
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    if (Root && std::string(C.Name) == "read-only") continue;  // root writes anywhere
    const Result R = Run({"boot", Scenario}, {"TMPDIR=" + C.Tmpdir});
    EXPECT_NE(R.Status, 0);
    EXPECT_TRUE(support::Pattern(".*cannot create a scratch directory in " + C.Message + "\n").Matches(R.Err)) << R.Err;
  }
  fs::permissions(ReadOnly, fs::perms::owner_all);
  const Result Empty = Run({"boot", Scenario}, {"TMPDIR="});
  EXPECT_EQ(Empty.Status, 0) << Empty.Err;
}

}  // namespace
