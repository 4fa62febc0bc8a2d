#include "ChromiumProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RunnerError.h"
#include "support/Files.h"

namespace dwtest {

namespace {

using std::chrono::milliseconds;

std::vector<std::string> BrowserArguments(const std::filesystem::path &Binary, const std::filesystem::path &Profile) {
  std::vector<std::string> Argv = {Binary.string(), "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                   "--disable-extensions", "--disable-default-apps", "--mute-audio",
                                   "--hide-scrollbars", "--disable-crash-reporter", "--disable-breakpad", "--remote-debugging-pipe",
                                   // No request can leave: no name resolves and everything goes
                                   // to a port nothing listens on, loopback included.
                                   "--host-resolver-rules=MAP * ~NOTFOUND", "--proxy-server=http://127.0.0.1:9",
                                   "--proxy-bypass-list=<-loopback>", "--user-data-dir=" + Profile.string()};
  if (geteuid() == 0) Argv.push_back("--no-sandbox");  // the sandbox refuses to run as root
  Argv.push_back("about:blank");
  return Argv;
}

// The environment the browser runs in: this one with TMPDIR in Temp, where
// Chromium leaves its singleton socket folders (org.chromium.Chromium.*), so
// they go with the scratch folder.
std::vector<std::string> BrowserEnvironment(const std::filesystem::path &Temp) {
  std::vector<std::string> Env = {"TMPDIR=" + Temp.string()};
  for (char **E = environ; *E != nullptr; E++) {
    if (std::strncmp(*E, "TMPDIR=", 7) != 0) Env.emplace_back(*E);
  }
  return Env;
}

std::vector<char *> Pointers(const std::vector<std::string> &Strings) {
  std::vector<char *> Out;
  for (const std::string &S : Strings) Out.push_back(const_cast<char *>(S.c_str()));
  Out.push_back(nullptr);
  return Out;
}

// Between fork and exec only async-signal-safe calls: its own process group,
// the pipe on fds 3 (commands in) and 4 (replies out), output into a file.
[[noreturn]] void ExecBrowser(char *const *Argv, char *const *Env, int CommandsIn, int RepliesOut, const char *Log,
                              pid_t Parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != Parent) _exit(127);
  const int In = open("/dev/null", O_RDONLY);
  const int LogFd = open(Log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (In < 0 || LogFd < 0) _exit(127);
  // Move the pipe ends clear of 3 and 4 before placing them there.
  const int Commands = fcntl(CommandsIn, F_DUPFD, 10), Replies = fcntl(RepliesOut, F_DUPFD, 10);
  if (Commands < 0 || Replies < 0) _exit(127);
  dup2(In, 0);
  dup2(LogFd, 1);
  dup2(LogFd, 2);
  dup2(Commands, 3);
  dup2(Replies, 4);
  close_range(5, ~0U, 0);
  execve(Argv[0], Argv, Env);
  _exit(127);
}

void CloseFd(int &Fd) {
  if (Fd >= 0) close(Fd);
  Fd = -1;
}

}  // namespace

std::optional<std::filesystem::path> FindChromium() {
  if (const char *Set = std::getenv("DWDXE_CHROMIUM"); Set != nullptr && *Set != '\0') return std::filesystem::path(Set);
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
  for (size_t Start = 0; Start <= Dirs.size();) {
    size_t End = Dirs.find(':', Start);
    if (End == std::string::npos) End = Dirs.size();
    const std::filesystem::path Candidate = std::filesystem::path(Dirs.substr(Start, End - Start)) / "chromium";
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
    Start = End + 1;
  }
  return std::nullopt;
}

ChromiumProcess::ChromiumProcess(const std::filesystem::path &Binary) : Profile_(Scratch_.Path() / "profile") {
  int Commands[2], Replies[2];
  if (pipe2(Commands, O_CLOEXEC) != 0) throw support::RunnerError("cannot make a pipe for chromium");
  if (pipe2(Replies, O_CLOEXEC) != 0) {
    close(Commands[0]);
    close(Commands[1]);
    throw support::RunnerError("cannot make a pipe for chromium");
  }
  const std::vector<std::string> Argv = BrowserArguments(Binary, Profile_);
  std::vector<char *> Args = Pointers(Argv);
  std::filesystem::create_directory(Scratch_.Path() / "tmp");
  const std::vector<std::string> EnvStrings = BrowserEnvironment(Scratch_.Path() / "tmp");
  std::vector<char *> Env = Pointers(EnvStrings);
  const std::string Log = (Scratch_.Path() / "chromium.log").string();
  const pid_t Parent = getpid();
  Pid_ = fork();
  if (Pid_ == 0) ExecBrowser(Args.data(), Env.data(), Commands[0], Replies[1], Log.c_str(), Parent);
  close(Commands[0]);
  close(Replies[1]);
  ToBrowser_ = Commands[1];
  FromBrowser_ = Replies[0];
  if (Pid_ < 0) {
    CloseFd(ToBrowser_);
    CloseFd(FromBrowser_);
    throw support::RunnerError("cannot start " + Binary.string() + ": " + std::strerror(errno));
  }
  setpgid(Pid_, Pid_);  // as the child does, so that the group exists whichever runs first
  signal(SIGPIPE, SIG_IGN);
  StartWatchdog();
}

// A process that outlives this one only to clean up after it: it waits for
// the end of a pipe only this process holds, which closes however this
// process ends, then ends the browser's group and removes the scratch folder.
void ChromiumProcess::StartWatchdog() {
  int Lifeline[2];
  if (pipe2(Lifeline, O_CLOEXEC) != 0) return;  // the destructor still cleans up on an ordinary exit
  Watchdog_ = fork();
  if (Watchdog_ == 0) {
    for (int S : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(S, SIG_IGN);
    close_range(3, static_cast<unsigned>(Lifeline[0]) - 1, 0);  // the DevTools pipe and whatever else this holds
    close_range(static_cast<unsigned>(Lifeline[0]) + 1, ~0U, 0);
    char Byte;
    while (read(Lifeline[0], &Byte, 1) < 0 && errno == EINTR) {
    }
    kill(-Pid_, SIGKILL);
    std::error_code Ignored;
    std::filesystem::remove_all(Scratch_.Path(), Ignored);
    _exit(0);
  }
  close(Lifeline[0]);
  WatchdogPipe_ = Lifeline[1];
}

void ChromiumProcess::EndGroup() {
  if (Pid_ <= 0) return;
  kill(-Pid_, SIGTERM);
  int Raw = 0;
  const auto Deadline = std::chrono::steady_clock::now() + milliseconds(3000);
  while (waitpid(Pid_, &Raw, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= Deadline) {
      kill(-Pid_, SIGKILL);
      waitpid(Pid_, &Raw, 0);
      break;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  kill(-Pid_, SIGKILL);  // helpers of the browser that outlived it
  Pid_ = -1;
}

ChromiumProcess::~ChromiumProcess() {
  CloseFd(ToBrowser_);
  CloseFd(FromBrowser_);
  EndGroup();
  CloseFd(WatchdogPipe_);  // the watchdog finds nothing left to do and ends
  if (Watchdog_ > 0) waitpid(Watchdog_, nullptr, 0);
}

void ChromiumProcess::Send(const std::string &Message) {
  const std::string Framed = Message + '\0';
  for (size_t Done = 0; Done < Framed.size();) {
    const ssize_t N = write(ToBrowser_, Framed.data() + Done, Framed.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) throw support::RunnerError("chromium closed its DevTools pipe");
    Done += static_cast<size_t>(N);
  }
}

std::optional<std::string> ChromiumProcess::Receive(milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  for (;;) {
    if (const size_t End = Pending_.find('\0'); End != std::string::npos) {
      std::string Message = Pending_.substr(0, End);
      Pending_.erase(0, End + 1);
      return Message;
    }
    const auto Left = std::chrono::duration_cast<milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) return std::nullopt;
    pollfd P{FromBrowser_, POLLIN, 0};
    if (poll(&P, 1, static_cast<int>(Left.count())) <= 0) continue;
    char Buffer[65536];
    const ssize_t N = read(FromBrowser_, Buffer, sizeof Buffer);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return std::nullopt;
    Pending_.append(Buffer, static_cast<size_t>(N));
  }
}

std::string ChromiumProcess::Errors() const { return support::ReadText(Scratch_.Path() / "chromium.log"); }

}  // namespace dwtest
