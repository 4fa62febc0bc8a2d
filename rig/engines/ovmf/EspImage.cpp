/*
 * Builds the image in two passes over the file list. The first checks the paths and host files and
 * collects the directories, so a bad list is refused before an old image is truncated. The second
 * half creates an empty sparse file, formats it, makes the directories and copies the files in,
 * and that order is needed because each tool works on what the one before it left.
 */
#include "EspImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "support/ChildProcess.h"
#include "support/RunnerError.h"

namespace ovmf {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr uintmax_t kMiB = 1024 * 1024;
constexpr milliseconds kToolTimeout(60000);

// The path's components; throws on a path the ESP cannot hold as given.
std::vector<std::string> Components(const std::string &Path) {
  std::vector<std::string> Parts;
  if (Path.empty() || Path.front() == '/') throw support::RunnerError("ESP path '" + Path + "': must be relative and not empty");
  size_t Start = 0;
  // Takes the text up to the next slash in each pass: "EFI/BOOT" gives EFI, then BOOT. "EFI/"
  // leaves an empty last part and is refused.
  while (true) {
    const size_t End = Path.find('/', Start);
    std::string Part = Path.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (Part.empty() || Part == "." || Part == "..") {
      throw support::RunnerError("ESP path '" + Path + "': has an empty, '.' or '..' component");
    }
    Parts.push_back(std::move(Part));
    if (End == std::string::npos) return Parts;
    Start = End + 1;
  }
}

// Room for the files and the FAT's own structures, in whole MiB, 16 MiB at least.
uintmax_t ImageSize(const std::vector<EspFile> &Files) {
  uintmax_t Bytes = 0;
  // file_size throws its own filesystem error on a missing file, so the host files must have been
  // checked before.
  for (const EspFile &F : Files) Bytes += fs::file_size(F.HostFile) + 64 * 1024;
  // One 20 MiB file counts as 20 MiB + 64 KiB; an eighth more and 8 MiB make about 30.6 MiB, which
  // rounds up to 31 MiB.
  const uintmax_t WithRoom = Bytes + Bytes / 8 + 8 * kMiB;
  return std::max<uintmax_t>(16 * kMiB, (WithRoom + kMiB - 1) / kMiB * kMiB);
}

void Tool(const std::vector<std::string> &Argv, const fs::path &Log) {
  const support::RunOutput R = support::RunToEnd(Argv, Log, kToolTimeout, {"MTOOLS_SKIP_CHECK=1"});
  // Exit code 127 is read as the program not having been found, hence the hint to install it.
  if (R.Status.Code == 127) throw support::RunnerError("cannot run " + Argv[0] + " (install mtools)");
  if (R.Status.Code != 0) throw support::RunnerError(Argv[0] + " failed: " + R.Output);
}

void CreateSparseFile(const fs::path &Path, uintmax_t Size) {
  const int Fd = open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (Fd < 0) throw support::RunnerError("cannot create " + Path.string());
  // The result is kept rather than thrown on at once, so that the descriptor is closed on both
  // paths.
  const bool Sized = ftruncate(Fd, static_cast<off_t>(Size)) == 0;
  close(Fd);
  if (!Sized) throw support::RunnerError("cannot size " + Path.string());
}

}  // namespace

void BuildEspImage(const std::vector<EspFile> &Files, const fs::path &ImagePath) {
  std::set<std::string> Seen, Dirs;
  std::vector<std::string> DirOrder;
  for (const EspFile &F : Files) {
    const std::vector<std::string> Parts = Components(F.PathInEsp);
    if (!Seen.insert(F.PathInEsp).second) throw support::RunnerError("ESP path '" + F.PathInEsp + "': given twice");
    if (!fs::is_regular_file(F.HostFile)) throw support::RunnerError(F.HostFile.string() + ": not a regular file");
    std::string Dir;
    for (size_t I = 0; I + 1 < Parts.size(); I++) {
      Dir += "/" + Parts[I];
      // "EFI/BOOT/BOOTX64.EFI" adds "/EFI", then "/EFI/BOOT". The set drops repeats; the vector
      // keeps parents ahead of their children, as mmd needs.
      if (Dirs.insert(Dir).second) DirOrder.push_back(Dir);
    }
  }
  const fs::path Log = ImagePath.parent_path() / "mtools.log";
  const std::string Image = fs::absolute(ImagePath).string();
  CreateSparseFile(Image, ImageSize(Files));
  Tool({"mformat", "-i", Image, "-v", "ESP", "::"}, Log);
  for (const std::string &Dir : DirOrder) Tool({"mmd", "-i", Image, "::" + Dir}, Log);
  for (const EspFile &F : Files) {
    Tool({"mcopy", "-i", Image, fs::absolute(F.HostFile).string(), "::/" + F.PathInEsp}, Log);
  }
}

}  // namespace ovmf
