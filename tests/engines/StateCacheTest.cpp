// The folder of saved machine states without QEMU: where it is, a state found
// only whole and under its own key, one replaced whole, one no boot has used
// for thirty days removed when another is stored.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "engines/ovmf/StateCache.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;

// Sets (or, nullptr, unsets) the variable while the object lives.
class Variable {
 public:
  // Copies the old value into Saved before the change, because setenv and unsetenv may invalidate
  // the pointer getenv returned. A variable that was not set leaves Saved without a value, which
  // is not the same as a set but empty one.
  Variable(const char *Name, const char *Value) : Name(Name) {
    if (const char *Before = std::getenv(Name)) Saved = Before;
    if (Value != nullptr) {
      setenv(Name, Value, 1);
    } else {
      unsetenv(Name);
    }
  }
  ~Variable() {
    // An empty string in Saved puts the variable back as empty; only a missing value removes it.
    if (Saved) {
      setenv(Name, Saved->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }

 private:
  // Kept as a pointer, not a copy, so the text must outlive the object; the test passes literals.
  const char *Name;
  std::optional<std::string> Saved;
};

// Checks which variable wins. An empty one counts as unset: with DXESIM_STATE_DIR at "" and
// XDG_CACHE_HOME at /c, the folder is built from /c. With none usable, the variant holds the error
// text instead of a path.
TEST(StateCache, TheFolderIsTheOneTheEnvironmentNames) {
  const struct {
    const char *StateDir, *CacheHome, *Home;
    std::variant<fs::path, std::string> Folder;
  } Cases[] = {
      {"/s", "/c", "/h", fs::path("/s")},
      {"", "/c", "/h", fs::path("/c/dxesim/ovmf-states")},
      {nullptr, nullptr, "/h", fs::path("/h/.cache/dxesim/ovmf-states")},
      {nullptr, "", nullptr, std::string("no folder for saved machine states: DXESIM_STATE_DIR, XDG_CACHE_HOME and "
                                         "HOME are unset")},
  };
  for (const auto &C : Cases) {
    // Each round sets or unsets all three, so the caller's own environment cannot decide a case,
    // and restores them when the round ends.
    const Variable A("DXESIM_STATE_DIR", C.StateDir), B("XDG_CACHE_HOME", C.CacheHome), H("HOME", C.Home);
    EXPECT_EQ(ovmf::StateFolder(), C.Folder);
  }
}

// Reads from offset 0 whatever the descriptor's position and does not move it. At most 64 bytes
// come back, enough for the short contents stored here; a failed read gives an empty string.
std::string Read(int Fd) {
  std::string Out(64, '\0');
  const ssize_t Got = pread(Fd, Out.data(), Out.size(), 0);
  Out.resize(Got > 0 ? static_cast<size_t>(Got) : 0);
  return Out;
}

// A state of Stream's bytes stored under the cache's key.
void StoreOne(const ovmf::StateCache &Cache, const std::string &Stream) {
  const support::ScratchDir Making = Cache.Making();
  // Each ofstream is a temporary that closes at the end of its statement, so the bytes are in the
  // files before Store runs.
  std::ofstream(ovmf::StateCache::StreamIn(Making)) << Stream;
  std::ofstream(ovmf::StateCache::FlashIn(Making)) << "flash";
  std::ofstream(ovmf::StateCache::EspIn(Making)) << "esp";
  Cache.Store(Making);
}

std::vector<fs::path> Entries(const fs::path &Folder) {
  std::vector<fs::path> Out;
  for (const fs::directory_entry &E : fs::directory_iterator(Folder)) Out.push_back(E.path());
  return Out;
}

// Lock files are skipped because they are not directories. The iterator's order is unspecified, so
// the answer is definite only while one state is stored; with none it is an empty path.
fs::path TheState(const fs::path &Folder) {
  for (const fs::path &E : Entries(Folder)) {
    if (fs::is_directory(E)) return E;
  }
  return {};
}

TEST(StateCache, AStateIsFoundOnlyWholeAndUnderItsOwnKey) {
  const support::ScratchDir Dir("dwdxe-state-test");
  const ovmf::StateCache Cache(Dir.Path() / "states", "machine A\n");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Cache.Find()));
  const struct {
    const char *Name;
    std::function<void(const fs::path &)> Spoil;
    const char *Problem;  // nullptr: found
  } Cases[] = {
      {"as stored", [](const fs::path &) {}, nullptr},
      {"a disk missing", [](const fs::path &S) { fs::remove(S / "esp.img"); }, "a file of it is missing"},
      {"the stream cut short", [](const fs::path &S) { fs::resize_file(S / "machine.state", 3); },
       "its stream holds 3 bytes, not the 6 it was made with"},
      {"another machine's under the same name",
       [](const fs::path &S) { std::ofstream(S / "made") << "machine B\nmade 2026-01-01T00:00:00Z\nsize 6\n"; },
       "it was made for another machine of the same hash"},
  };
  // The cases share one folder, so every round after a spoilt one also checks that Store replaces
  // a damaged state.
  for (const auto &C : Cases) {
    SCOPED_TRACE(C.Name);
    StoreOne(Cache, "stream");  // in place of the one spoilt before
    C.Spoil(TheState(Dir.Path() / "states"));
    auto Found = Cache.Find();
    if (C.Problem != nullptr) {
      ASSERT_TRUE(std::holds_alternative<std::string>(Found));
      EXPECT_EQ(std::get<std::string>(Found), C.Problem);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<ovmf::SavedState>(Found));
    const ovmf::SavedState &S = std::get<ovmf::SavedState>(Found);
    EXPECT_EQ(Read(S.Stream.Get()), "stream");
    EXPECT_EQ(Read(S.Flash.Get()), "flash");
    EXPECT_EQ(Read(S.Esp.Get()), "esp");
    // The form of 2026-01-01T00:00:00Z: ten characters of date, the T, eight of time and the Z
    // make 20.
    EXPECT_EQ(S.Made.size(), 20u) << S.Made;
    EXPECT_EQ(S.Made.back(), 'Z');
  }
  // One state, nothing half made or put aside.
  EXPECT_EQ(Entries(Dir.Path() / "states").size(), 1u);
}

TEST(StateCache, AStateNoBootUsedForThirtyDaysGoesWhenAnotherIsStored) {
  const support::ScratchDir Dir("dwdxe-state-test");
  const fs::path Folder = Dir.Path() / "states";
  const ovmf::StateCache Unused(Folder, "unused\n"), Used(Folder, "used\n"), New(Folder, "new\n");
  StoreOne(Unused, "1");
  { const auto Held = Unused.Hold(); }
  // Taken while this state is the only directory; after the next store TheState could return
  // either one.
  const fs::path Gone = TheState(Folder);
  StoreOne(Used, "2");
  const auto Month = fs::file_time_type::clock::now() - std::chrono::hours(24 * 31);
  for (const fs::path &E : Entries(Folder)) {
    // For a state the made file is aged, not its directory; a lock file is aged itself. 31 days is
    // one past the limit.
    fs::last_write_time(fs::is_directory(E) ? E / "made" : E, Month);
  }
  // This Find has to renew the state's age: otherwise both states would be equally old when New is
  // stored, and the check after that store could not tell them apart.
  EXPECT_TRUE(std::holds_alternative<ovmf::SavedState>(Used.Find()));  // used now
  StoreOne(New, "3");
  EXPECT_FALSE(fs::exists(Gone));
  EXPECT_FALSE(fs::exists(Gone.string() + ".lock"));
  EXPECT_TRUE(std::holds_alternative<ovmf::SavedState>(Used.Find()));
  EXPECT_TRUE(std::holds_alternative<ovmf::SavedState>(New.Find()));
}

}  // namespace
