// A boot of the harness path resumes the machine saved as the harness starts:
// it reports as the same boot from reset does (the proof that the resumed
// machine is the real one), a state serves only the machine it was made for,
// a state that will not load is made again at once, and no path leaves a
// QEMU process, a scratch folder or a half-made state behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "HarnessRequest.h"
#include "QemuAvailable.h"
#include "RunProgram.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

#define SKIP_WITHOUT_QEMU()                                                    \
  do {                                                                         \
    ovmf::QemuOptions Needs; /* an ESP, so that mtools is looked for too */    \
    Needs.Esp = {{"x", "/dev/null"}};                                          \
    SKIP_OR_FAIL_WITHOUT_QEMU(Needs);                                          \
  } while (0)

// The whole report, how the machine started and the wall time aside.
Json WithoutTheStart(Json Report) {
  Report["engine"].erase("machine_start");
  Report["engine"].erase("wall_seconds");
  return Report;
}

TEST(OvmfResume, AResumedBootReportsAsTheSameBootFromReset) {
  SKIP_WITHOUT_QEMU();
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

TEST(OvmfResume, AStateServesOnlyTheMachineItWasMadeFor) {
  SKIP_WITHOUT_QEMU();
  const OwnFolders Own;
  // The same application, one byte longer (the loader takes no notice of it).
  const fs::path OtherHarness = Own.Root.Path() / "harness.efi";
  fs::copy_file(DWDXE_OVMFHARNESS_EFI, OtherHarness);
  std::ofstream(OtherHarness, std::ios::binary | std::ios::app).put('\0');
  struct Case {
    const char *Name;
    std::function<void(ovmf::OvmfBootRequest &)> Change;
    bool Made;
    size_t States;
  } Cases[] = {
      {"the first boot of a machine", [](ovmf::OvmfBootRequest &) {}, true, 1},
      {"another harness image", [&](ovmf::OvmfBootRequest &R) { R.Harness = OtherHarness; }, true, 2},
      {"another firmware",
       [](ovmf::OvmfBootRequest &R) {
         R.Firmware.Code = "/usr/share/OVMF/OVMF_CODE.fd";
         R.Firmware.VarsTemplate = fs::path("/usr/share/OVMF/OVMF_VARS.fd");
       },
       true, 3},
      {"the first machine again", [](ovmf::OvmfBootRequest &) {}, false, 3},
  };
  std::vector<ovmf::OvmfBootResult> Results;
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    ovmf::OvmfBootRequest Request = LoadingTheDriver(Own.StateFolder);
    C.Change(Request);
    const ovmf::OvmfBootResult R = Boot(Request);
    EXPECT_TRUE(R.Log.Began && R.Log.Done) << R.Debugcon;
    EXPECT_TRUE(R.Start.Resumed);
    EXPECT_EQ(R.Start.MadeByThisBoot, C.Made);
    EXPECT_FALSE(R.Start.Note.has_value()) << *R.Start.Note;
    EXPECT_EQ(Own.States().size(), C.States);
    Own.ExpectNothingLeft();
    Results.push_back(R);
  }
  // The last boot resumed the first one's state, and its harness said the same.
  EXPECT_EQ(Results.back().Start.StateMade, Results.front().Start.StateMade);
  EXPECT_EQ(Results.back().Debugcon, Results.front().Debugcon);
}

TEST(OvmfResume, AStateThatCannotBeUsedIsMadeAgainAtOnce) {
  SKIP_WITHOUT_QEMU();
  const OwnFolders Own;
  const ovmf::OvmfBootResult First = Boot(LoadingTheDriver(Own.StateFolder));
  ASSERT_TRUE(First.Start.MadeByThisBoot && First.Log.Done) << First.Debugcon;
  ASSERT_EQ(Own.States().size(), 1u);
  const fs::path Stream = Own.States().front() / "machine.state";
  const uint64_t Size = fs::file_size(Stream);
  struct Case {
    const char *Name;
    std::function<void()> Spoil;
    const char *Note;
  } Cases[] = {
      {"a stream QEMU does not take",
       [&] { std::fstream(Stream, std::ios::binary | std::ios::in | std::ios::out).write("not QEMU's", 10); },
       "would not resume (QEMU would not load it: "},
      {"a stream cut short", [&] { fs::resize_file(Stream, Size / 2); }, "could not be used (its stream holds "},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    C.Spoil();
    const ovmf::OvmfBootResult R = Boot(LoadingTheDriver(Own.StateFolder));
    EXPECT_TRUE(R.Start.Resumed);
    EXPECT_TRUE(R.Start.MadeByThisBoot);
    ASSERT_TRUE(R.Start.Note.has_value());
    EXPECT_NE(R.Start.Note->find(C.Note), std::string::npos) << *R.Start.Note;
    EXPECT_EQ(R.Debugcon, First.Debugcon);
    EXPECT_EQ(fs::file_size(Own.States().front() / "machine.state"), Size);
    Own.ExpectNothingLeft();
  }
  // A machine that never reaches the harness saves nothing.
  ovmf::OvmfBootRequest Never = LoadingTheDriver(Own.StateFolder);
  Never.Memory = "8M";
  EXPECT_TRUE(Boot(Never).NeverReachedHarness);
  EXPECT_EQ(Own.States().size(), 1u);
  Own.ExpectNothingLeft();
}

}  // namespace
