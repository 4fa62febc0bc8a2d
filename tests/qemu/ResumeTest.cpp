// A boot of the harness path resumes the machine saved as the harness starts:
// it reports as the same boot from reset does (the proof that the resumed
// machine is the real one), a state serves only the machine it was made for,
// a state QEMU will not load is made again at once, and no path leaves a
// QEMU process, a scratch folder or a half-made state behind.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "HarnessRequest.h"
#include "QemuAvailable.h"
#include "RunProgram.h"
#include "support/Files.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The whole report, how the machine started and the wall time aside.
Json WithoutTheStart(Json Report) {
  Report["engine"].erase("machine_start");
  Report["engine"].erase("wall_seconds");
  return Report;
}

TEST(OvmfResume, AResumedBootReportsAsTheSameBootFromReset) {
  dwtest::SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  struct Case {
    const char *Name;
    std::vector<std::string> Scenario;
    int Status;
  } Cases[] = {
      {"the default platform", {}, 0},
      {"a stop of the driver's, the harness entered after its display", {DXESIM_SCENARIO_DIR "/mmcfg-disabled-stop.json"}, 3},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Json Reports[2];
    const char *const Starts[] = {"saved_state", "reset"};
    for (int FromReset = 0; FromReset < 2; FromReset++) {
      std::vector<std::string> Argv = {DXESIM_PATH, "boot", "--engine", "ovmf", "--json", "--trace"};
      Argv.insert(Argv.end(), C.Scenario.begin(), C.Scenario.end());
      if (FromReset == 1) Argv.push_back("--from-reset");
      const dwtest::ProgramRun Ran = dwtest::RunProgram(Argv, std::chrono::seconds(240));
      ASSERT_EQ(Ran.Status, C.Status) << Ran.Err;
      Reports[FromReset] = Json::parse(Ran.Out);
      EXPECT_EQ(Reports[FromReset]["engine"]["machine_start"]["from"], Starts[FromReset]);
    }
    const Json Resumed = WithoutTheStart(Reports[0]), FromReset = WithoutTheStart(Reports[1]);
    EXPECT_FALSE(Resumed["trace"].empty());
    EXPECT_EQ(Resumed, FromReset) << "what the resumed boot reports otherwise: " << Json::diff(FromReset, Resumed).dump(1);
  }
}

// A temporary folder and a folder of saved states of the test's own, the
// temporary folder in force while the object lives.
class OwnFolders {
 public:
  OwnFolders() {
    fs::create_directories(Tmp);
    if (const char *Before = std::getenv("TMPDIR")) Saved = Before;
    setenv("TMPDIR", Tmp.c_str(), 1);
  }
  ~OwnFolders() {
    if (Saved) {
      setenv("TMPDIR", Saved->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  OwnFolders(const OwnFolders &) = delete;
  OwnFolders &operator=(const OwnFolders &) = delete;

  // The states there, each a folder.
  std::vector<fs::path> States() const {
    std::vector<fs::path> Out;
    for (const fs::directory_entry &E : fs::directory_iterator(StateFolder)) {
      if (E.is_directory()) Out.push_back(E.path());
    }
    return Out;
  }

  // No QEMU unreaped, no scratch folder, no state half made.
  void ExpectNothingLeft() const {
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_TRUE(fs::is_empty(Tmp));
    for (const fs::path &S : States()) EXPECT_NE(S.filename().string()[0], '.') << "left in the making: " << S;
  }

  const support::ScratchDir Root{"dwdxe-resume-test"};
  const fs::path Tmp = Root.Path() / "tmp";
  const fs::path StateFolder = Root.Path() / "states";

 private:
  std::optional<std::string> Saved;
};

// The harness loading the driver once, the states in Folder.
ovmf::OvmfBootRequest LoadingTheDriver(const fs::path &Folder) {
  ovmf::OvmfBootRequest Request = dwtest::LoadingOneDriver(DWDXE_EFI_IMAGE_PATH);
  Request.StateFolder = Folder;
  return Request;
}

ovmf::OvmfBootResult Boot(const ovmf::OvmfBootRequest &Request) {
  sim::Machine Machine;
  return ovmf::BootOnOvmf(Request, Machine);
}

// In folders of the test's own: a state serves only the machine it was made
// for, one QEMU does not take is made again at once, one that never reaches
// the harness saves nothing; after every boot nothing is left behind.
TEST(OvmfResume, AStateServesItsOwnMachineAndOneThatWillNotLoadIsMadeAgain) {
  dwtest::SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const OwnFolders Own;
  // The same application, one byte longer (the loader takes no notice of it).
  const fs::path OtherHarness = Own.Root.Path() / "harness.efi";
  fs::copy_file(DWDXE_OVMFHARNESS_EFI, OtherHarness);
  std::ofstream(OtherHarness, std::ios::binary | std::ios::app).put('\0');
  const fs::path &Folder = Own.StateFolder;
  std::optional<fs::path> Stream;  // the first machine's
  struct Case {
    const char *Name;
    std::function<void(ovmf::OvmfBootRequest &)> Change;
    bool Made;
    size_t States;
    const char *Note;  // a part of it; nullptr: none
  } Cases[] = {
      {"the first boot of a machine", [](ovmf::OvmfBootRequest &) {}, true, 1, nullptr},
      {"another harness image", [&](ovmf::OvmfBootRequest &R) { R.Harness = OtherHarness; }, true, 2, nullptr},
      {"the first machine again", [](ovmf::OvmfBootRequest &) {}, false, 2, nullptr},
      {"its state spoilt",
       [&](ovmf::OvmfBootRequest &) { std::fstream(*Stream, std::ios::binary | std::ios::in | std::ios::out).write("not QEMU's", 10); },
       true, 2, "would not resume (QEMU would not load it: "},
      {"the state made again", [](ovmf::OvmfBootRequest &) {}, false, 2, nullptr},
  };
  std::vector<ovmf::OvmfBootResult> Results;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ovmf::OvmfBootRequest Request = LoadingTheDriver(Folder);
    C.Change(Request);
    Results.push_back(Boot(Request));
    const ovmf::OvmfBootResult &R = Results.back();
    EXPECT_TRUE(R.Log.Began && R.Log.Done) << R.Debugcon;
    EXPECT_TRUE(R.Start.Resumed);
    EXPECT_EQ(R.Start.MadeByThisBoot, C.Made);
    if (C.Note != nullptr) {
      EXPECT_NE(R.Start.Note.value_or("").find(C.Note), std::string::npos) << R.Start.Note.value_or("no note");
    } else {
      EXPECT_FALSE(R.Start.Note.has_value()) << *R.Start.Note;
    }
    EXPECT_EQ(Own.States().size(), C.States);
    Own.ExpectNothingLeft();
    if (!Stream) Stream = Own.States().front() / "machine.state";
  }
  // Each boot of the first machine said what its first boot said.
  for (size_t Index : {2, 3, 4}) EXPECT_EQ(Results[Index].Debugcon, Results[0].Debugcon) << Cases[Index].Name;
  EXPECT_EQ(Results[2].Start.StateMade, Results[0].Start.StateMade);
  // A machine that never reaches the harness saves nothing.
  ovmf::OvmfBootRequest Never = LoadingTheDriver(Folder);
  Never.Memory = "8M";
  EXPECT_TRUE(Boot(Never).NeverReachedHarness);
  EXPECT_EQ(Own.States().size(), 2u);
  Own.ExpectNothingLeft();
}

// The QEMU processes alive whose command line names Folder.
size_t QemusNaming(const fs::path &Folder) {
  size_t Count = 0;
  for (const fs::directory_entry &E : fs::directory_iterator("/proc")) {
    std::string Line;
    try {
      Line = support::ReadText(E.path() / "cmdline");
    } catch (const std::ios_base::failure &) {
      continue;  // a process that has just ended
    }
    Count += Line.find("qemu-system") != std::string::npos && Line.find(Folder.string()) != std::string::npos;
  }
  return Count;
}

bool AStateInTheMaking(const fs::path &Folder) {
  std::error_code Error;
  for (const fs::directory_entry &E : fs::directory_iterator(Folder, Error)) {
    if (E.is_directory() && E.path().filename().string()[0] == '.') return true;
  }
  return false;
}

TEST(OvmfResume, ASignalWhileAStateIsMadeLeavesNothingBehind) {
  dwtest::SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const support::ScratchDir Root("dwdxe-resume-signal-test");
  const fs::path Tmp = Root.Path() / "tmp", States = Root.Path() / "states";
  fs::create_directories(Tmp);
  support::ChildProcess Runner({DXESIM_PATH, "boot", "--engine", "ovmf"}, Root.Path() / "out", Root.Path() / "err",
                               {"TMPDIR=" + Tmp.string(), "DXESIM_STATE_DIR=" + States.string()});
  // The machine to save is running: its QEMU started, its state's folder made.
  const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (QemusNaming(Tmp) == 0 || !AStateInTheMaking(States)) {
    ASSERT_LT(std::chrono::steady_clock::now(), Until) << support::ReadText(Root.Path() / "err");
    usleep(20000);
  }
  kill(Runner.Pid(), SIGTERM);
  const std::optional<support::ExitStatus> Ended = Runner.WaitFor(std::chrono::seconds(30));
  ASSERT_TRUE(Ended.has_value());
  EXPECT_EQ(Ended->Signal, SIGTERM);
  EXPECT_EQ(QemusNaming(Tmp), 0u);
  EXPECT_TRUE(fs::is_empty(Tmp));
  for (const fs::directory_entry &E : fs::directory_iterator(States)) {
    EXPECT_FALSE(E.is_directory()) << "left behind: " << E.path();
  }
}

}  // namespace
