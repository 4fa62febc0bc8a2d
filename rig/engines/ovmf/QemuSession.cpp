/*
 * Runs one QEMU process on files in a scratch directory and collects what it wrote. The
 * constructor checks the prerequisites, puts the writable flash and the ESP image in place and
 * picks the gdb port, and only then starts QEMU with the command line from QemuArguments. QEMU
 * logs into files in that directory, so the output can be read back while it runs as well as at
 * the end. Wait ends a process that outlives its timeout and works out the guest's exit value from
 * the exit code.
 */
#include "QemuSession.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "support/Files.h"

namespace ovmf {

namespace {

namespace fs = std::filesystem;

// QemuArguments and the session's accessors both build paths from these names, which is how QEMU's
// files are found again.
const char *const kDebugconFile = "debugcon.txt";
const char *const kSerialFile = "serial.txt";
const char *const kStderrFile = "qemu-stderr.txt";
const char *const kStdoutFile = "qemu-stdout.txt";
const char *const kEspFile = "esp.img";
const char *const kVarsFile = "vars.fd";
const char *const kUnifiedFile = "ovmf.fd";
const char *const kQmpSocket = "qmp.sock";
// The most a Unix socket's path may hold (sockaddr_un's sun_path, its NUL aside).
constexpr size_t kMaxSocketPath = 107;

// A path inside one of QEMU's comma-separated option strings.
std::string OptionPath(const fs::path &Path) {
  // QEMU reads a doubled comma as a literal one, so /tmp/a,b is passed as /tmp/a,,b; a single
  // comma would start a new option.
  std::string Out;
  for (char C : Path.string()) {
    Out += C;
    if (C == ',') Out += ',';
  }
  return Out;
}

std::string Pflash(const fs::path &File, bool ReadOnly) {
  // The read-only code goes to unit 0 and the writable variable store to unit 1.
  return "if=pflash,format=raw,unit=" + std::string(ReadOnly ? "0,readonly=on" : "1") + ",file=" + OptionPath(File);
}

void CopyFresh(const fs::path &From, const fs::path &To) {
  std::error_code Error;
  fs::copy_file(From, To, fs::copy_options::overwrite_existing, Error);
  if (Error) throw support::RunnerError("cannot copy " + From.string() + ": " + Error.message());
}

}  // namespace

std::optional<fs::path> FindProgram(const std::string &Program) {
  // A name with a slash is tested as a path and never searched for on PATH.
  if (Program.find('/') != std::string::npos) return access(Program.c_str(), X_OK) == 0 ? std::optional<fs::path>(Program) : std::nullopt;
  const char *Path = std::getenv("PATH");
  std::string Dirs = Path != nullptr ? Path : "/usr/bin:/bin";
  size_t Start = 0;
  // The last entry has no colon after it, so End falls back to the length. For /usr/bin:/bin, 13
  // characters long, End is 8 and then 13, and Start becomes 14, which ends the loop.
  while (Start <= Dirs.size()) {
    const size_t End = std::min(Dirs.find(':', Start), Dirs.size());
    const fs::path Candidate = fs::path(Dirs.substr(Start, End - Start)) / Program;
    if (access(Candidate.c_str(), X_OK) == 0) return Candidate;
    Start = End + 1;
  }
  return std::nullopt;
}

std::vector<std::string> MissingPrerequisites(const QemuOptions &Options) {
  std::vector<std::string> Missing;
  std::vector<std::string> Programs = {Options.QemuProgram};
  // The mtools programs are asked for only when there are files for an ESP.
  if (!Options.Esp.empty()) Programs.insert(Programs.end(), {"mformat", "mmd", "mcopy"});
  for (const std::string &P : Programs) {
    if (!FindProgram(P)) Missing.push_back("program " + P + " (scripts/setup.sh installs qemu-system-x86 and mtools)");
  }
  std::vector<fs::path> Files = {Options.Ovmf.Code};
  if (Options.Ovmf.VarsTemplate) Files.push_back(*Options.Ovmf.VarsTemplate);
  for (const fs::path &F : Files) {
    if (!fs::is_regular_file(F)) Missing.push_back("firmware file " + F.string() + " (package ovmf)");
  }
  return Missing;
}

// Judges by the file's name alone, not its folder or contents: OVMF_CODE_4M.secboot.fd matches.
bool NeedsSmm(const fs::path &Code) { return Code.filename().string().find(".secboot.") != std::string::npos; }

std::vector<std::string> QemuArguments(const QemuOptions &Options, const fs::path &Dir,
                                       std::optional<uint16_t> GdbPort) {
  std::vector<std::string> A = {Options.QemuProgram, "-machine", Options.Ovmf.Smm ? "q35,smm=on" : "q35", "-accel", "tcg",
                                "-m", Options.Memory, "-display", "none", "-monitor", "none", "-nic", "none",
                                "-no-user-config"};
  // With this property on, the flash takes writes only from code running in SMM.
  if (Options.Ovmf.Smm) A.insert(A.end(), {"-global", "driver=cfi.pflash01,property=secure,value=on"});
  if (Options.Ovmf.VarsTemplate) {
    A.insert(A.end(), {"-drive", Pflash(Options.Ovmf.Code, true), "-drive", Pflash(Dir / kVarsFile, false)});
  } else {
    // A unified image holds its variables too, so it is unit 0 without readonly, and the session's
    // copy takes the writes.
    A.insert(A.end(), {"-drive", "if=pflash,format=raw,unit=0,file=" + OptionPath(Dir / kUnifiedFile)});
  }
  if (!Options.Esp.empty()) A.insert(A.end(), {"-drive", "if=virtio,format=raw,file=" + OptionPath(Dir / kEspFile)});
  // The two port numbers must stay equal to kDebugconPort and kDebugExitPort in the header.
  A.insert(A.end(), {"-chardev", "file,id=debugcon,path=" + OptionPath(Dir / kDebugconFile), "-device",
                     "isa-debugcon,iobase=0x402,chardev=debugcon", "-device", "isa-debug-exit,iobase=0xf4,iosize=4"});
  if (Options.CaptureSerial) {
    A.insert(A.end(), {"-chardev", "file,id=serial,path=" + OptionPath(Dir / kSerialFile), "-serial", "chardev:serial"});
  } else {
    A.insert(A.end(), {"-serial", "none"});
  }
  if (GdbPort) {
    A.insert(A.end(), {"-gdb", "tcp:127.0.0.1:" + std::to_string(*GdbPort)});
    if (Options.GdbHoldAtStart) A.push_back("-S");
  }
  for (const FwCfgFile &F : Options.FwCfg) A.insert(A.end(), {"-fw_cfg", "name=" + F.Name + ",file=" + OptionPath(F.HostFile)});
  // With wait=off QEMU starts without waiting for a client to connect to the socket.
  if (Options.Qmp) A.insert(A.end(), {"-qmp", "unix:" + OptionPath(Dir / kQmpSocket) + ",server=on,wait=off"});
  if (Options.Incoming) A.insert(A.end(), {"-incoming", "defer"});
  A.insert(A.end(), Options.ExtraArgs.begin(), Options.ExtraArgs.end());
  return A;
}

QemuSession::QemuSession(const QemuOptions &Options)
    : Dir_("dwdxe-qemu"), VarsTemplate_(Options.Ovmf.VarsTemplate.has_value()) {
  // Checked before any file is copied; the error names only the first missing item.
  const std::vector<std::string> Missing = MissingPrerequisites(Options);
  if (!Missing.empty()) throw support::RunnerError("cannot boot OVMF: missing " + Missing.front());
  if (Options.Qmp && QmpSocket().string().size() > kMaxSocketPath)
    throw support::RunnerError("cannot boot OVMF: the path of QEMU's monitor socket, " + QmpSocket().string() +
                               ", is longer than a Unix socket's can be (TMPDIR names a folder too deep)");
  // Saved disks take the place of the template or code file. FlashFile picks the name by
  // VarsTemplate_ alone, so either source lands where QemuArguments expects it.
  if (Options.Disks) {
    CopyFresh(Options.Disks->Flash, FlashFile());
  } else {
    CopyFresh(Options.Ovmf.VarsTemplate ? *Options.Ovmf.VarsTemplate : Options.Ovmf.Code, FlashFile());
  }
  // With no ESP files there is no image, even when saved disks are given, matching the drive
  // QemuArguments then leaves out.
  if (Options.Disks && !Options.Esp.empty()) {
    CopyFresh(Options.Disks->Esp, EspFile());
  } else if (!Options.Esp.empty()) {
    BuildEspImage(Options.Esp, EspFile());
  }
  // Picked as late as possible, since the port is known to be free only at the moment of the call.
  if (Options.GdbStub) GdbPort_ = FreeLoopbackPort();
  Qemu_ = std::make_unique<support::ChildProcess>(QemuArguments(Options, Dir_.Path(), GdbPort_), Dir_.Path() / kStdoutFile,
                                         Dir_.Path() / kStderrFile);
}

// Ends the process while the scratch directory its files are in still exists; the members go after
// this body.
QemuSession::~QemuSession() { Qemu_.reset(); }

pid_t QemuSession::Pid() const { return Qemu_->Pid(); }

fs::path QemuSession::FlashFile() const { return Dir_.Path() / (VarsTemplate_ ? kVarsFile : kUnifiedFile); }

fs::path QemuSession::EspFile() const { return Dir_.Path() / kEspFile; }

fs::path QemuSession::QmpSocket() const { return Dir_.Path() / kQmpSocket; }

bool QemuSession::Running() { return Qemu_->Running(); }

std::string QemuSession::DebugconSoFar() const { return support::ReadText(Dir_.Path() / kDebugconFile); }

std::string QemuSession::SerialSoFar() const { return support::ReadText(Dir_.Path() / kSerialFile); }

QemuResult QemuSession::Wait(std::chrono::milliseconds Timeout) {
  QemuResult R;
  if (std::optional<support::ExitStatus> Ended = Qemu_->WaitFor(Timeout)) {
    R.Qemu = *Ended;
  } else {
    // Kept in the session, so a later Wait, which finds the process already ended, still reports
    // the timeout.
    TimedOut_ = true;
    R.Qemu = Qemu_->Terminate();
  }
  R.TimedOut = TimedOut_;
  // The guest's value V comes back as (V << 1) | 1: 0x10 makes exit code 33, which is odd, and 33
  // >> 1 is 16 again. An even code, an ending without a code or a timeout leaves DebugExit empty.
  if (!R.TimedOut && R.Qemu.Code && (*R.Qemu.Code & 1) != 0) R.DebugExit = static_cast<uint32_t>(*R.Qemu.Code) >> 1;
  R.Debugcon = DebugconSoFar();
  R.Serial = SerialSoFar();
  R.Stderr = support::ReadText(Dir_.Path() / kStderrFile) + support::ReadText(Dir_.Path() / kStdoutFile);
  return R;
}

QemuResult BootOnce(const QemuOptions &Options, std::chrono::milliseconds Timeout) {
  QemuSession Session(Options);
  return Session.Wait(Timeout);
}

uint16_t FreeLoopbackPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0) throw support::RunnerError("cannot open a socket to find a free port");
  // The zeroed address leaves the port at 0, which has the kernel choose a free one; getsockname
  // then tells which.
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Length = sizeof Address;
  const bool Bound = bind(Fd, reinterpret_cast<sockaddr *>(&Address), sizeof Address) == 0 &&
                     getsockname(Fd, reinterpret_cast<sockaddr *>(&Address), &Length) == 0;
  // Closed before the result is tested, so a failure leaks no descriptor, and QEMU can bind the
  // port. Another program may take it in between, which is why BootSessions tries again.
  close(Fd);
  if (!Bound) throw support::RunnerError("cannot find a free loopback port");
  return ntohs(Address.sin_port);
}

}  // namespace ovmf
