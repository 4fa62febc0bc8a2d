// A private directory under $TMPDIR, removed with all it holds when the
// object goes out of scope.
#pragma once

#include <filesystem>
#include <string>

namespace support {

class ScratchDir {
 public:
  // Prefix names the directory (e.g. "dwdxe-qemu"); throws RunnerError when
  // the directory cannot be made.
  explicit ScratchDir(const std::string &Prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::filesystem::path &Path() const { return Path_; }

 private:
  std::filesystem::path Path_;
};

}  // namespace support
