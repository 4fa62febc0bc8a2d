// A private directory in the temporary folder, removed with all it holds when
// the object goes out of scope, or when a signal ends the program
// (SignalCleanup.h).
#pragma once

#include <filesystem>
#include <string>

namespace support {

// The folder scratch directories go in: $TMPDIR, or /tmp where TMPDIR is
// unset or empty.
std::filesystem::path TemporaryFolder();

class ScratchDir {
 public:
  // Prefix names the directory (e.g. "dwdxe-qemu"); throws RunnerError,
  // naming the folder and TMPDIR, when the directory cannot be made.
  explicit ScratchDir(const std::string &Prefix);
  // The same in Folder instead of the temporary folder.
  ScratchDir(const std::string &Prefix, const std::filesystem::path &Folder);
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &Path() const { return Path_; }

 private:
  std::filesystem::path Path_;
  int Slot_ = -1;  // in the signal cleanup's registry
};

}  // namespace support
