/*
 * Starts a program in its own process group with output sent to files, waits for it up to a
 * deadline, and ends the whole group. The constructor prepares arguments and environment, forks,
 * and registers the group, while the child side configures itself and execs. Waiting and
 * terminating both go through Reap, which alone collects the exit status and keeps it in Status_,
 * so later calls return the stored result. RunToEnd chains these steps for one command and one
 * log.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "Files.h"
#include "RunnerError.h"
#include "SignalCleanup.h"

extern char **environ;

namespace support {

namespace {

using std::chrono::milliseconds;

// Once set it stays set, so every later wait polls once and gives up if the child is still
// running.
volatile sig_atomic_t mInterrupted = 0;

// The pointers borrow from Strings, which must outlive the result unchanged; the closing null is
// what exec needs to find the end.
std::vector<char *> CStrings(const std::vector<std::string> &Strings) {
  std::vector<char *> Out;
  for (const std::string &S : Strings) Out.push_back(const_cast<char *>(S.c_str()));
  Out.push_back(nullptr);
  return Out;
}

// This process's environment with Extra's entries, each in place of the
// variable of its name (a program takes the first of two entries of a name).
std::vector<std::string> MergedEnvironment(const std::vector<std::string> &Extra) {
  // Keeps the '=', so "PATH=/bin" gives "PATH=". Without '=', npos + 1 wraps to 0 and the name is
  // empty.
  const auto NameOf = [](const std::string &Entry) { return Entry.substr(0, Entry.find('=') + 1); };
  std::vector<std::string> Env;
  for (char **E = environ; *E != nullptr; E++) {
    const std::string Name = NameOf(*E);
    const bool Replaced = std::any_of(Extra.begin(), Extra.end(), [&](const std::string &X) { return NameOf(X) == Name; });
    if (!Replaced) Env.emplace_back(*E);
  }
  Env.insert(Env.end(), Extra.begin(), Extra.end());
  return Env;
}

struct ChildSetup {
  char *const *Argv;
  char *const *Envp;
  const char *Out;
  const char *Err;
  pid_t Parent;
  const sigset_t *Mask;  // the parent's mask before it held the signals back
  const ChildLimits *Limits;
};

// Between fork and exec only async-signal-safe calls; 127 when exec fails.
[[noreturn]] void ExecChild(const ChildSetup &S) {
  // If the parent died before this call, no death signal would ever come; the parent check that
  // follows catches that case.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != S.Parent) _exit(127);
  setpgid(0, 0);
  if (S.Limits->AddressSpace) {
    const rlimit Cap{*S.Limits->AddressSpace, *S.Limits->AddressSpace};
    if (setrlimit(RLIMIT_AS, &Cap) != 0) _exit(127);
  }
  // A signal mask survives exec, so without this the program would start with the parent's held
  // signals still blocked.
  sigprocmask(SIG_SETMASK, S.Mask, nullptr);
  const int In = open("/dev/null", O_RDONLY);
  // Out and Err may be the same file: only this first open truncates, and O_APPEND on both keeps
  // the two streams from overwriting each other.
  const int OutFd = open(S.Out, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  const int ErrFd = open(S.Err, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (In < 0 || OutFd < 0 || ErrFd < 0) _exit(127);
  dup2(In, 0);
  dup2(OutFd, 1);
  dup2(ErrFd, 2);
  execvpe(S.Argv[0], S.Argv, S.Envp);
  _exit(127);
}

ExitStatus Decode(int Raw) {
  ExitStatus S;
  if (WIFEXITED(Raw)) S.Code = WEXITSTATUS(Raw);
  if (WIFSIGNALED(Raw)) S.Signal = WTERMSIG(Raw);
  return S;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string> &Argv, const std::filesystem::path &StdoutPath,
                           const std::filesystem::path &StderrPath, const std::vector<std::string> &Env,
                           const ChildLimits &Limits) {
  if (Argv.empty() || Argv[0].empty()) throw RunnerError("no program to run");
  // Built before the fork, since allocating in the child is not async-signal-safe. Envp points
  // into EnvStrings, so it needs a named local.
  const std::vector<std::string> EnvStrings = MergedEnvironment(Env);
  std::vector<char *> Args = CStrings(Argv);
  std::vector<char *> Envp = CStrings(EnvStrings);
  const std::string Out = StdoutPath.string();
  const std::string Err = StderrPath.string();
  // Lives to the end of the constructor, so held signals cannot arrive between the fork and the
  // group's registration.
  const SignalsHeld Held;
  const ChildSetup Setup{Args.data(), Envp.data(), Out.c_str(), Err.c_str(), getpid(), &Held.Before(), &Limits};
  Pid_ = fork();
  if (Pid_ < 0) throw RunnerError("cannot start " + Argv[0] + ": " + std::strerror(errno));
  if (Pid_ == 0) ExecChild(Setup);
  setpgid(Pid_, Pid_);  // as the child does: whichever runs first
  Slot_ = RegisterChildGroup(Pid_);
}

ChildProcess::~ChildProcess() { Terminate(); }

// Once the program has ended, and before its PID can be taken again, what it
// left in its group is ended too.
bool ChildProcess::Reap(bool Block) {
  if (Status_) return true;
  siginfo_t Info{};
  int R;
  do {
    // WNOWAIT leaves the ended child as a zombie, which keeps its PID, and so the group number,
    // reserved for the kill below. With WNOHANG and a running child, si_pid stays 0.
    R = waitid(P_PID, static_cast<id_t>(Pid_), &Info, WEXITED | WNOWAIT | (Block ? 0 : WNOHANG));
  } while (R < 0 && errno == EINTR);
  if (R == 0 && Info.si_pid != Pid_) return false;  // still running
  if (R == 0) kill(-Pid_, SIGKILL);
  int Raw = 0;
  pid_t Reaped;
  do {
    Reaped = waitpid(Pid_, &Raw, 0);
  } while (Reaped < 0 && errno == EINTR);
  // Not our child any more (nothing left to reap) unless it was reaped here.
  Status_ = Reaped == Pid_ ? Decode(Raw) : ExitStatus{};
  UnregisterChildGroup(Slot_);
  Slot_ = -1;
  return true;
}

void InterruptWaits() { mInterrupted = 1; }

bool WaitsInterrupted() { return mInterrupted != 0; }

std::optional<ExitStatus> ChildProcess::WaitFor(milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Reap(false)) {
    // Checked only after a failed Reap, so a zero timeout still polls once. An empty result leaves
    // the child running.
    if (std::chrono::steady_clock::now() >= Deadline || WaitsInterrupted()) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return Status_;
}

ExitStatus ChildProcess::Terminate(milliseconds Grace) {
  if (Reap(false)) return *Status_;
  kill(-Pid_, SIGTERM);
  // When waits are interrupted this returns after one poll, so SIGKILL follows without the full
  // grace.
  if (!WaitFor(Grace)) {
    kill(-Pid_, SIGKILL);
    Reap(true);
  }
  return *Status_;
}

RunOutput RunToEnd(const std::vector<std::string> &Argv, const std::filesystem::path &LogPath,
                   milliseconds Timeout, const std::vector<std::string> &Env, const ChildLimits &Limits) {
  ChildProcess Child(Argv, LogPath, LogPath, Env, Limits);
  std::optional<ExitStatus> Status = Child.WaitFor(Timeout);
  if (!Status) {
    Child.Terminate();
    throw RunnerError(Argv[0] + " did not finish in " + std::to_string(Timeout.count()) + " ms");
  }
  return {*Status, ReadText(LogPath)};
}

}  // namespace support
