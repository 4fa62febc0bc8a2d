// What the tests ask of processes they did not start themselves: whether a
// PID still names a living process (a zombie waiting for its reaper does not
// count), the children of a process, and waiting for a condition.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace dwtest {

inline bool ProcessAlive(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Line;
  if (!std::getline(Stat, Line)) return false;
  const size_t Close = Line.rfind(')');
  return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] != 'Z' && Line[Close + 2] != 'X';
}

// The command name (/proc/PID/comm) of each child of Pid.
inline std::vector<std::pair<pid_t, std::string>> ChildrenOf(pid_t Pid) {
  std::vector<std::pair<pid_t, std::string>> Out;
  std::error_code Error;
  for (const auto &Task : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/task", Error)) {
    std::ifstream Children(Task.path() / "children");
    for (pid_t Child; Children >> Child;) {
      std::ifstream Comm("/proc/" + std::to_string(Child) + "/comm");
      std::string Name;
      std::getline(Comm, Name);
      Out.emplace_back(Child, Name);
    }
  }
  return Out;
}

inline bool WaitUntil(const std::function<bool()> &Condition, std::chrono::milliseconds Timeout) {
  const auto Deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() >= Deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The entries of a folder, by name.
inline std::vector<std::string> FolderEntries(const std::filesystem::path &Folder) {
  std::vector<std::string> Names;
  std::error_code Error;
  for (const auto &Entry : std::filesystem::directory_iterator(Folder, Error)) Names.push_back(Entry.path().filename());
  return Names;
}

}  // namespace dwtest
