/*
 * Ends registered child groups and removes registered scratch folders when SIGINT, SIGTERM or
 * SIGHUP arrives, then lets the same signal end the program. Owners enter their groups and folders
 * in two fixed arrays of atomics, which the handler can read without locks or allocation.
 * EndCleanlyOnSignals must have installed the handler for this to happen.
 */
#include "SignalCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace support {

namespace {

constexpr int kSlots = 64;
constexpr int kHandled[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kGraceSteps = 200;  // of 10 ms: 2 s
constexpr int kMaxDepth = 32;

std::atomic<pid_t> mGroups[kSlots];
std::atomic<const char *> mFolders[kSlots];

template <typename T>
int Claim(std::atomic<T> (&Slots)[kSlots], T Value, T Empty) {
  for (int Slot = 0; Slot < kSlots; Slot++) {
    // Reset for each slot, because a failed exchange overwrites it with the slot's content. With
    // every slot taken the result is -1, which the unregister functions ignore.
    T Expected = Empty;
    if (Slots[Slot].compare_exchange_strong(Expected, Value)) return Slot;
  }
  return -1;
}

bool Gone(pid_t Pid) {
  int Status = 0;
  const pid_t R = waitpid(Pid, &Status, WNOHANG);
  // ECHILD means the leader was already reaped, for instance in an earlier round.
  return R == Pid || (R < 0 && errno == ECHILD);
}

// Every registered group asked to end, given the grace, then killed; each
// leader reaped.
void EndChildren() {
  for (std::atomic<pid_t> &G : mGroups) {
    if (const pid_t Pid = G.load(); Pid > 0) kill(-Pid, SIGTERM);
  }
  const timespec Step{0, 10'000'000};
  for (int Wait = 0; Wait < kGraceSteps; Wait++) {
    bool All = true;
    for (std::atomic<pid_t> &G : mGroups) {
      if (const pid_t Pid = G.load(); Pid > 0 && !Gone(Pid)) All = false;
    }
    if (All) break;
    nanosleep(&Step, nullptr);
  }
  for (std::atomic<pid_t> &G : mGroups) {
    if (const pid_t Pid = G.exchange(0); Pid > 0) {
      // Sent even when the leader has ended, since other members of its group may still run.
      kill(-Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
}

// Removes Name (in the folder Parent) and all it holds, with system calls alone.
void RemoveTree(int Parent, const char *Name, int Depth) {
  // Files and links go here, links without being followed; a directory fails with EISDIR or EPERM
  // and is handled below. The depth limit bounds the stack, as each level holds a 4096-byte
  // buffer.
  if (unlinkat(Parent, Name, 0) == 0 || (errno != EISDIR && errno != EPERM) || Depth > kMaxDepth) return;
  const int Fd = openat(Parent, Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (Fd < 0) return;
  alignas(dirent64) char Buffer[4096];
  for (ssize_t Got; (Got = getdents64(Fd, Buffer, sizeof Buffer)) > 0;) {
    for (ssize_t At = 0; At < Got;) {
      const auto *Entry = reinterpret_cast<const dirent64 *>(Buffer + At);
      At += Entry->d_reclen;
      if (std::strcmp(Entry->d_name, ".") != 0 && std::strcmp(Entry->d_name, "..") != 0)
        RemoveTree(Fd, Entry->d_name, Depth + 1);
    }
  }
  close(Fd);
  unlinkat(Parent, Name, AT_REMOVEDIR);
}

extern "C" void OnEndingSignal(int Signal) {
  // Children end before the folders go, so they cannot keep writing into them.
  EndChildren();
  for (std::atomic<const char *> &F : mFolders) {
    if (const char *Path = F.exchange(nullptr)) RemoveTree(AT_FDCWD, Path, 0);
  }
  // The signal is blocked while its handler runs, so it is unblocked before raise; the parent
  // process then sees the true cause of death.
  signal(Signal, SIG_DFL);
  sigset_t Only;
  sigemptyset(&Only);
  sigaddset(&Only, Signal);
  sigprocmask(SIG_UNBLOCK, &Only, nullptr);
  raise(Signal);
}

sigset_t HandledSet() {
  sigset_t Set;
  sigemptyset(&Set);
  for (int Signal : kHandled) sigaddset(&Set, Signal);
  return Set;
}

}  // namespace

void EndCleanlyOnSignals() {
  struct sigaction Action {};
  Action.sa_handler = OnEndingSignal;
  Action.sa_mask = HandledSet();
  for (int Signal : kHandled) {
    struct sigaction Old {};
    // A signal ignored from the start stays ignored, as SIGHUP is under nohup.
    if (sigaction(Signal, nullptr, &Old) == 0 && Old.sa_handler == SIG_IGN) continue;
    sigaction(Signal, &Action, nullptr);
  }
}

int RegisterChildGroup(pid_t Group) { return Claim(mGroups, Group, pid_t{0}); }

void UnregisterChildGroup(int Slot) {
  if (Slot >= 0) mGroups[Slot].store(0);
}

int RegisterScratchFolder(const char *Path) { return Claim(mFolders, Path, static_cast<const char *>(nullptr)); }

void UnregisterScratchFolder(int Slot) {
  if (Slot >= 0) mFolders[Slot].store(nullptr);
}

SignalsHeld::SignalsHeld() {
  const sigset_t Set = HandledSet();
  pthread_sigmask(SIG_BLOCK, &Set, &Before_);
}

// Restoring the earlier mask instead of unblocking lets these objects nest.
SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &Before_, nullptr); }

}  // namespace support
