/*
 * Picks the kernel image with the highest version in a directory. DefaultKernel filters names by
 * prefix and suffix, has VersionOf turn the part between them into numbers, and keeps the best
 * regular file so far. A directory that cannot be opened gives no result rather than an exception.
 */
#include "DefaultKernel.h"

#include <string>
#include <system_error>
#include <vector>

namespace dwos {

namespace {

const std::string kPrefix = "vmlinuz-";
const std::string kSuffix = "-cloud-amd64";

// "6.1.0-59" as its numbers, for ordering by version rather than by text.
std::vector<unsigned long> VersionOf(const std::string &Text) {
  std::vector<unsigned long> Numbers;
  unsigned long Current = 0;
  bool InNumber = false;
  for (char C : Text) {
    if (C >= '0' && C <= '9') {
      Current = Current * 10 + static_cast<unsigned long>(C - '0');
      InNumber = true;
    } else if (InNumber) {
      Numbers.push_back(Current);
      Current = 0;
      InNumber = false;
    }
  }
  if (InNumber) Numbers.push_back(Current);
  return Numbers;
}

}  // namespace

std::optional<std::filesystem::path> DefaultKernel(const std::filesystem::path &Boot) {
  std::optional<std::filesystem::path> Best;
  std::vector<unsigned long> BestVersion;
  std::error_code Error;
  for (const auto &Entry : std::filesystem::directory_iterator(Boot, Error)) {
    const std::string Name = Entry.path().filename().string();
    // The size test comes first so that prefix and suffix cannot overlap and the suffix offset
    // cannot wrap.
    if (Name.size() <= kPrefix.size() + kSuffix.size() || Name.compare(0, kPrefix.size(), kPrefix) != 0 ||
        Name.compare(Name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0 || !Entry.is_regular_file(Error))
      continue;
    const auto Version = VersionOf(Name.substr(kPrefix.size(), Name.size() - kPrefix.size() - kSuffix.size()));
    // Vectors compare number by number, so 6.1.0-59 beats 6.1.0-9, which would win as text.
    if (!Best || Version > BestVersion) {
      Best = Entry.path();
      BestVersion = Version;
    }
  }
  return Best;
}

}  // namespace dwos
