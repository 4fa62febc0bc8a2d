/*
 * Reads whole files into memory and replaces them through a temporary file in the same folder.
 * WriteFileBytes settles the real target first, then hands the bytes to WriteStream, either for
 * the target itself or for a partial file that a rename puts in place. ReadText turns a failed
 * read into an empty string.
 */
#include "Files.h"

#include <unistd.h>

#include <fstream>
#include <string>

namespace support {

namespace {

namespace fs = std::filesystem;

bool WriteStream(const fs::path &Path, std::span<const uint8_t> Bytes) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  // Closing flushes what is still buffered, so a late write error reaches the stream state
  // returned below.
  Out.close();
  return static_cast<bool>(Out);
}

}  // namespace

std::optional<std::vector<uint8_t>> ReadFileBytes(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) return std::nullopt;
  constexpr size_t kBlock = 1 << 16;
  std::vector<uint8_t> Bytes;
  // A short read sets the fail bit and ends the loop: 70000 bytes arrive as 65536 and then 4464.
  while (In) {
    const size_t Done = Bytes.size();
    Bytes.resize(Done + kBlock);
    In.read(reinterpret_cast<char *>(Bytes.data() + Done), kBlock);
    Bytes.resize(Done + static_cast<size_t>(In.gcount()));
  }
  if (In.bad()) return std::nullopt;
  return Bytes;
}

std::string ReadText(const fs::path &Path) {
  const std::vector<uint8_t> Bytes = ReadFileBytes(Path).value_or(std::vector<uint8_t>{});
  return std::string(Bytes.begin(), Bytes.end());
}

bool WriteFileBytes(const fs::path &Path, std::span<const uint8_t> Bytes) {
  std::error_code Error;  // a path that does not exist yet is no error here
  const fs::path Target = fs::is_symlink(fs::symlink_status(Path, Error)) ? fs::weakly_canonical(Path, Error) : Path;
  if (Error && Error != std::errc::no_such_file_or_directory) return false;
  const fs::file_status Status = fs::status(Target, Error);
  if (fs::exists(Status) && !fs::is_regular_file(Status)) return WriteStream(Target, Bytes);
  fs::path Partial = Target;
  // The process ID keeps two processes that write the same target out of each other's partial
  // file.
  Partial += ".partial-" + std::to_string(getpid());
  if (WriteStream(Partial, Bytes)) {
    fs::rename(Partial, Target, Error);
    if (!Error) return true;
  }
  fs::remove(Partial, Error);
  return false;
}

}  // namespace support
