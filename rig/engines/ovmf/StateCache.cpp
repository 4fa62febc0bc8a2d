/*
 * Keeps booted machines on disk, each in a folder named by the hash of a key text that describes
 * the machine. MachineKey builds that text, Find opens a stored state after comparing the full
 * key, and Making and Store produce a new one and rename it into place. Find and Store do not take
 * the lock themselves: a caller that wants one runner to make the state holds the Lock from Hold
 * across all of these steps.
 */
#include "StateCache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "support/ChildProcess.h"
#include "support/Files.h"

namespace ovmf {

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

const char *const kStream = "machine.state";
const char *const kFlash = "flash.fd";
const char *const kEsp = "esp.img";
const char *const kMade = "made";

// FNV-1a, 64 bits: which content, not a defence against a chosen one.
struct Fnv {
  uint64_t Value = 0xCBF29CE484222325ull;
  void Add(const char *Data, size_t Size) {
    // The cast keeps a char of 0x80 or more from being sign-extended, which would flip the upper
    // 56 bits of Value as well. The product wraps modulo 2^64, as FNV wants.
    for (size_t Index = 0; Index < Size; Index++) Value = (Value ^ static_cast<uint8_t>(Data[Index])) * 0x100000001B3ull;
  }
};

std::string HexDigits16(uint64_t Value) {
  char Text[17];
  std::snprintf(Text, sizeof Text, "%016llx", static_cast<unsigned long long>(Value));
  return Text;
}

// The file's size and hash, as the key gives them.
std::string ContentOf(const fs::path &File) {
  const std::optional<std::vector<uint8_t>> Bytes = support::ReadFileBytes(File);
  if (!Bytes) throw support::RunnerError("cannot read " + File.string() + " for the machine's saved state");
  return ContentHash(*Bytes);
}

std::string QemuVersion(const std::string &Program, const fs::path &Scratch) {
  const std::optional<fs::path> Found = FindProgram(Program);
  if (!Found) throw support::RunnerError("cannot boot OVMF: missing program " + Program);
  const support::RunOutput Ran = support::RunToEnd({Found->string(), "--version"}, Scratch / "qemu-version.txt",
                                                   milliseconds(10000));
  const std::string Line = Ran.Output.substr(0, Ran.Output.find('\n'));
  if (Ran.Status.Code != 0 || Line.empty()) throw support::RunnerError(Program + " --version said nothing of its version");
  // canonical resolves symbolic links, so two links to one binary give the same key, while two
  // binaries that report the same version stay apart.
  return fs::canonical(*Found).string() + ": " + Line;
}

// QEMU's arguments with the session's and the rig's scratch paths in words.
std::string ArgumentsOf(QemuOptions Options) {
  // Options is a copy, so the caller's paths stay as they are. MachineKey adds the contents of
  // these files in place of their paths.
  Options.Ovmf.Code = "<code>";
  for (FwCfgFile &F : Options.FwCfg) F.HostFile = "<" + F.Name + ">";
  std::string Out;
  for (const std::string &A : QemuArguments(Options, "<session>", std::nullopt)) Out += " " + A;
  return Out;
}

std::string UtcNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

std::optional<OpenFile> OpenIn(const fs::path &Entry, const char *Name) {
  const int Fd = ::open((Entry / Name).c_str(), O_RDONLY | O_CLOEXEC);
  if (Fd < 0) return std::nullopt;
  return OpenFile(Fd);
}

uint64_t SizeOf(const OpenFile &File) {
  struct stat Status {};
  return ::fstat(File.Get(), &Status) == 0 ? static_cast<uint64_t>(Status.st_size) : 0;
}

// The states no boot has used for kUnusedFor (their "made" file is touched
// at each use), and the lock files and folders of runners long gone.
void RemoveUnused(const fs::path &Folder) {
  std::error_code Error;
  const auto Before = fs::file_time_type::clock::now() - kUnusedFor;
  for (const fs::directory_entry &E : fs::directory_iterator(Folder, Error)) {
    const fs::path Made = E.path() / kMade;
    // An entry with a made file is as old as that file; a lock file or unfinished folder is as old
    // as its own last write. When the time cannot be read, Error is set and the entry stays.
    const fs::file_time_type Used = fs::exists(Made, Error) ? fs::last_write_time(Made, Error) : E.last_write_time(Error);
    if (!Error && Used < Before) fs::remove_all(E.path(), Error);
  }
}

}  // namespace

std::string ContentHash(std::span<const uint8_t> Bytes) {
  Fnv H;
  H.Add(reinterpret_cast<const char *>(Bytes.data()), Bytes.size());
  return std::to_string(Bytes.size()) + " bytes, fnv1a64 " + HexDigits16(H.Value);
}

std::string KeyName(const std::string &Key) {
  Fnv H;
  H.Add(Key.data(), Key.size());
  return HexDigits16(H.Value);
}

std::variant<fs::path, std::string> StateFolder() {
  // A variable set to nothing counts as unset; joined as a folder it would give a path relative to
  // the working directory.
  const auto Set = [](const char *Name) -> const char * {
    const char *Value = std::getenv(Name);
    return Value != nullptr && *Value != '\0' ? Value : nullptr;
  };
  if (const char *Dir = Set("DXESIM_STATE_DIR")) return fs::path(Dir);
  if (const char *Cache = Set("XDG_CACHE_HOME")) return fs::path(Cache) / "dxesim" / "ovmf-states";
  if (const char *Home = Set("HOME")) return fs::path(Home) / ".cache" / "dxesim" / "ovmf-states";
  return std::string("no folder for saved machine states: DXESIM_STATE_DIR, XDG_CACHE_HOME and HOME are unset");
}

// Each part is a labelled line closed by a newline. Files enter by size and hash, so editing one
// leads to another state. The order of FwCfg and Esp counts too: the same files listed otherwise
// make another key.
std::string MachineKey(const QemuOptions &Options, const fs::path &Scratch) {
  std::ostringstream Key;
  Key << "qemu " << QemuVersion(Options.QemuProgram, Scratch) << "\n";
  Key << "arguments" << ArgumentsOf(Options) << "\n";
  Key << "code " << ContentOf(Options.Ovmf.Code) << "\n";
  if (Options.Ovmf.VarsTemplate) Key << "vars " << ContentOf(*Options.Ovmf.VarsTemplate) << "\n";
  for (const FwCfgFile &F : Options.FwCfg) Key << "fw_cfg " << F.Name << " " << ContentOf(F.HostFile) << "\n";
  for (const EspFile &F : Options.Esp) Key << "esp " << F.PathInEsp << " " << ContentOf(F.HostFile) << "\n";
  return Key.str();
}

OpenFile::~OpenFile() {
  if (Fd >= 0) ::close(Fd);
}

// For descriptor 7 this is /proc/self/fd/7, which Linux resolves to the open file even after its
// name was removed or replaced. It holds while this object lives, and self means whichever process
// opens the name.
fs::path OpenFile::Path() const { return "/proc/self/fd/" + std::to_string(Fd); }

// Entry_ must be initialised before Key_, which moves from Key; the order of the members in the
// class ensures that, not the order written here.
StateCache::StateCache(const fs::path &Folder, std::string Key)
    : Folder_(Folder), Entry_(Folder / KeyName(Key)), Key_(std::move(Key)) {
  std::error_code Error;
  fs::create_directories(Folder_, Error);
  if (Error || !fs::is_directory(Folder_))
    throw support::RunnerError("cannot make the folder for saved machine states, " + Folder_.string() + ": " +
                               (Error ? Error.message() : std::string("not a folder")));
}

StateCache::Lock::Lock(const fs::path &File) {
  Fd = ::open(File.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (Fd < 0) throw support::RunnerError("cannot open " + File.string() + ": " + std::strerror(errno));
  while (::flock(Fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  ::futimens(Fd, nullptr);  // in use: not a lock file of a runner long gone
}

StateCache::Lock::~Lock() { ::close(Fd); }

// Gives monostate when no made file can be read, a reason when the entry cannot be used, and
// otherwise the three files opened. A usable entry has its made file's time set to now, which is
// the age RemoveUnused goes by.
std::variant<std::monostate, SavedState, std::string> StateCache::Find() const {
  const std::optional<std::vector<uint8_t>> Text = support::ReadFileBytes(Entry_ / kMade);
  if (!Text) return std::monostate{};
  const std::string Made(Text->begin(), Text->end());
  if (Made.compare(0, Key_.size(), Key_) != 0) return std::string("it was made for another machine of the same hash");
  std::istringstream Rest(Made.substr(Key_.size()));
  std::string Word, When;
  uint64_t Size = 0;
  // After the key comes, for example, "made 2026-12-25T16:30:00Z" and then "size 4096": Word takes
  // the two labels in turn, When the time and Size 4096.
  Rest >> Word >> When >> Word >> Size;
  std::optional<OpenFile> Stream = OpenIn(Entry_, kStream), Flash = OpenIn(Entry_, kFlash), Esp = OpenIn(Entry_, kEsp);
  if (!Stream || !Flash || !Esp) return std::string("a file of it is missing");
  if (SizeOf(*Stream) != Size)
    return "its stream holds " + std::to_string(SizeOf(*Stream)) + " bytes, not the " + std::to_string(Size) + " it was made with";
  ::utimensat(AT_FDCWD, (Entry_ / kMade).c_str(), nullptr, 0);
  return SavedState{std::move(*Stream), std::move(*Flash), std::move(*Esp), When};
}

// Lies inside Folder_ so that Store's rename stays on one file system; across two it would fail.
support::ScratchDir StateCache::Making() const { return support::ScratchDir("." + Entry_.filename().string(), Folder_); }

fs::path StateCache::StreamIn(const support::ScratchDir &Making) { return Making.Path() / kStream; }
fs::path StateCache::FlashIn(const support::ScratchDir &Making) { return Making.Path() / kFlash; }
fs::path StateCache::EspIn(const support::ScratchDir &Making) { return Making.Path() / kEsp; }

void StateCache::Store(const support::ScratchDir &Making) const {
  std::error_code Error;
  const uint64_t Size = fs::file_size(StreamIn(Making), Error);
  // The ofstream is a temporary, so made is flushed and closed by the end of this statement,
  // before the folder is renamed. Key_ goes first because Find compares it from offset 0.
  std::ofstream(Making.Path() / kMade) << Key_ << "made " << UtcNow() << "\nsize " << Size << "\n";
  RemoveUnused(Folder_);
  // A state there already (one that would not load) goes aside first.
  const support::ScratchDir Old("." + Entry_.filename().string() + "-old", Folder_);
  // With no state there this rename fails, which does no harm: the next one overwrites Error, so
  // the test below sees that result alone. An old folder has to move away because a directory
  // cannot be renamed onto one that is not empty.
  fs::rename(Entry_, Old.Path() / "state", Error);
  fs::rename(Making.Path(), Entry_, Error);
  if (Error) throw support::RunnerError("cannot put the saved machine state in " + Entry_.string() + ": " + Error.message());
}

}  // namespace ovmf
