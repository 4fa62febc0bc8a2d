// Boots an x86-64 QEMU q35 machine on OVMF with a FAT ESP, for running EFI
// applications of ours on real firmware.
//
//   ovmf::QemuOptions O;                     // Debian's OVMF, 256 MiB, TCG
//   O.Esp = {{ovmf::kRemovableBootPath, "probe.efi"}};
//   ovmf::QemuResult R = ovmf::BootOnce(O, std::chrono::seconds(30));
//   if (R.DebugExit == 0x10) ... R.Debugcon ...
//
// The machine: -machine q35 -accel tcg -m <Memory>, the OVMF code flash
// read-only and a fresh copy of the vars template (per boot, never the
// template itself), the ESP image as a raw virtio disk (bootable as removable
// media: \EFI\BOOT\BOOTX64.EFI), no display, no network (-nic none), no
// monitor, isa-debugcon on port 0x402 into a file, isa-debug-exit at 0xF4
// (iosize 4), the serial port into a file when asked (else none), QEMU's gdb
// stub on a free loopback port when asked (-gdb tcp:127.0.0.1:PORT, -S to
// hold the processor until a debugger continues it), the fw_cfg files,
// QEMU's monitor protocol (QMP) on a Unix socket in the session's directory
// when asked, then ExtraArgs. A machine to be loaded from a saved state
// starts with -incoming defer and its disks copied from the state's.
//
// An application ends the machine by writing a value V to port 0xF4: QEMU
// exits with (V << 1) | 1, reported as DebugExit = V. Use values above 0:
// QEMU's own failures exit with 1, which reads as V = 0.
//
// Every file (ESP image, vars copy, debugcon, serial and stderr logs) lives in
// the session's private scratch directory, removed when the session ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "EspImage.h"
#include "support/RunnerError.h"
#include "support/ScratchDir.h"

namespace ovmf {

inline constexpr const char *kDebianOvmfCode = "/usr/share/OVMF/OVMF_CODE_4M.fd";
inline constexpr const char *kDebianOvmfVars = "/usr/share/OVMF/OVMF_VARS_4M.fd";
inline constexpr uint16_t kDebugconPort = 0x402;
inline constexpr uint16_t kDebugExitPort = 0xF4;

// The firmware to boot: Debian's by default, or a platform engineer's own
// build. With a vars template the code flash is mapped read-only and a fresh
// copy of the template beside it; without one the code file is taken as a
// unified image (code and variable store in one), mapped from a fresh copy.
// A build with SMM (Debian's *.secboot.fd) runs only on a machine with SMM
// and the flash secured for it (-machine q35,smm=on, the pflash's secure
// property on).
struct Firmware {
  std::filesystem::path Code = kDebianOvmfCode;
  std::optional<std::filesystem::path> VarsTemplate = std::filesystem::path(kDebianOvmfVars);
  bool Smm = false;
};

// Whether a firmware file is a build that needs SMM, by Debian's name for it.
bool NeedsSmm(const std::filesystem::path &Code);

// A file of QEMU's firmware configuration device (-fw_cfg name=NAME,file=HOSTFILE).
struct FwCfgFile {
  std::string Name;
  std::filesystem::path HostFile;
};

// The disks a saved machine state goes with (block devices are not in
// QEMU's migration stream): the writable flash (the vars copy, or the
// unified image) and the ESP image as they were when it was saved.
struct SavedDisks {
  std::filesystem::path Flash;
  std::filesystem::path Esp;
};

struct QemuOptions {
  Firmware Ovmf;
  std::vector<EspFile> Esp;            // files in the ESP; empty: no disk at all
  std::string Memory = "256M";         // -m
  bool CaptureSerial = false;          // serial port into a file (else -serial none)
  bool GdbStub = false;                // -gdb tcp:127.0.0.1:<free port>
  bool GdbHoldAtStart = false;         // with GdbStub: -S
  std::vector<FwCfgFile> FwCfg;        // -fw_cfg
  bool Qmp = false;                    // -qmp on QmpSocket()
  // -incoming defer: the machine waits, QMP and the gdb stub served, to be
  // loaded from a saved state (migrate-incoming over QMP); with Disks, whose
  // copies replace the fresh vars copy and ESP image.
  bool Incoming = false;
  std::optional<SavedDisks> Disks;
  std::vector<std::string> ExtraArgs;  // appended to QEMU's arguments as they are
  std::string QemuProgram = "qemu-system-x86_64";
};

struct QemuResult {
  std::optional<uint32_t> DebugExit;  // the value written to port 0xF4, when QEMU ended that way
  bool TimedOut = false;              // the timeout (or InterruptWaits) ended QEMU
  support::ExitStatus Qemu;                    // how the QEMU process ended
  std::string Debugcon;               // all written to port 0x402
  std::string Serial;                 // the serial port's output (CaptureSerial)
  std::string Stderr;                 // QEMU's own messages
};

// Where a program is: Program itself when it has a '/', else the first
// executable of that name on PATH.
std::optional<std::filesystem::path> FindProgram(const std::string &Program);

// What is missing on this machine to boot Options (programs on PATH, the
// firmware files), one text per item; empty when nothing is.
std::vector<std::string> MissingPrerequisites(const QemuOptions &Options);

// QEMU's full argument vector for Options with files in Dir (without the gdb
// stub's port, which the session picks).
std::vector<std::string> QemuArguments(const QemuOptions &Options, const std::filesystem::path &Dir,
                                       std::optional<uint16_t> GdbPort);

// One QEMU process, started by the constructor. The destructor ends it by its
// own PID (SIGTERM, SIGKILL after a grace of 2 s), reaps it and removes the
// scratch directory. Throws support::RunnerError when it cannot prepare or start.
class QemuSession {
 public:
  explicit QemuSession(const QemuOptions &Options);
  ~QemuSession();
  QemuSession(const QemuSession &) = delete;
  QemuSession &operator=(const QemuSession &) = delete;

  pid_t Pid() const;
  std::optional<uint16_t> GdbPort() const { return GdbPort_; }
  const std::filesystem::path &Directory() const { return Dir_.Path(); }
  // The machine's writable flash file and ESP image, as QEMU writes them.
  std::filesystem::path FlashFile() const;
  std::filesystem::path EspFile() const;
  std::filesystem::path QmpSocket() const;
  std::string DebugconSoFar() const;
  std::string SerialSoFar() const;
  bool Running();

  // Waits up to Timeout for QEMU to end, ends it when it has not, and returns
  // what it wrote. Later calls return the same ending with fresh logs.
  QemuResult Wait(std::chrono::milliseconds Timeout);

 private:
  support::ScratchDir Dir_;
  bool VarsTemplate_;
  std::optional<uint16_t> GdbPort_;
  bool TimedOut_ = false;
  std::unique_ptr<support::ChildProcess> Qemu_;
};

// Boots Options once: start, wait up to Timeout, end.
QemuResult BootOnce(const QemuOptions &Options, std::chrono::milliseconds Timeout);

// A loopback TCP port free at the time of the call.
uint16_t FreeLoopbackPort();

}  // namespace ovmf
