#include "Migration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace ovmf {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
constexpr const char *kFdName = "machine-state";
// A stream of a few tens of MiB goes in well under a second.
constexpr milliseconds kMigrationLimit{60000};

// Waits for the migration (either way) to end; QEMU's reason when it failed.
void WaitForMigration(qmp::QmpClient &Qmp) {
  const auto Deadline = Clock::now() + kMigrationLimit;
  for (;;) {
    const nlohmann::json Info = Qmp.Execute("query-migrate");
    const std::string Status = Info.value("status", std::string());
    if (Status == "completed") return;
    if (Status == "failed" || Status == "cancelled")
      throw qmp::QmpError("QEMU's migration " + Status + ": " + Info.value("error-desc", std::string("no reason given")));
    if (Clock::now() >= Deadline) throw qmp::QmpError("QEMU's migration did not end within a minute");
    std::this_thread::sleep_for(milliseconds(5));
  }
}

}  // namespace

void SaveMachine(qmp::QmpClient &Qmp, const std::filesystem::path &File) {
  Qmp.Execute("stop");
  const int Fd = ::open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (Fd < 0) throw qmp::QmpError("cannot write " + File.string() + ": " + std::strerror(errno));
  try {
    Qmp.PassFd(kFdName, Fd);
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  // The machine is stopped: nothing to send again, all of it at once.
  Qmp.Execute("migrate-set-parameters", {{"max-bandwidth", int64_t{1} << 40}});
  Qmp.Execute("migrate", {{"uri", std::string("fd:") + kFdName}});
  WaitForMigration(Qmp);
}

void LoadMachine(qmp::QmpClient &Qmp, int Fd) {
  Qmp.PassFd(kFdName, Fd);
  Qmp.Execute("migrate-incoming", {{"uri", std::string("fd:") + kFdName}});
  WaitForMigration(Qmp);
}

}  // namespace ovmf
