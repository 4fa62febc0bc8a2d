// One boot of the shipped images on OVMF in QEMU: an ESP with the harness as
// the removable-media boot application, the images and the harness's input
// in fw_cfg; QEMU held at reset until the gdb stub is connected (or, with a
// folder of saved states, the machine resumed where the harness starts:
// StateCache.h); each image the harness
// loads gets breakpoints at its processor instructions before it starts, and
// every stop is served on the simulated machine. The run ends when the
// harness switches the machine off, when a stop the image showed has ended
// the boot, or at the timeout; QEMU is always ended by its own PID. A QEMU
// that ends before its gdb stub serves refused the machine; a harness that has
// not begun by the reach limit, or before QEMU ended, was never reached (the
// machine does not reboot: a reset ends QEMU).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "EntryWatch.h"
#include "HarnessLog.h"
#include "QemuSession.h"
#include "sim/Machine.h"

namespace ovmf {

struct OvmfBootRequest {
  ovmf::Firmware Firmware;
  std::string Harness;          // the harness application
  std::string Driver;           // the driver image (its link map beside it)
  std::string S3LibraryOnly;    // the image with the S3 save library only
  std::vector<uint8_t> Input;   // the harness's input file
  std::string Memory = "256M";  // the machine's memory (QEMU's -m)
  bool SupplyProcessor = true;  // false: QEMU's own processor answers; port writes are still recorded
  std::chrono::milliseconds Timeout{180000};
  // The harness begins a few seconds after QEMU starts (a few times that on a
  // loaded machine); a firmware that has not started it within this (or
  // Timeout, when shorter) never will.
  std::chrono::milliseconds ReachLimit{60000};
  // After the timeline the harness starts this kernel with this initramfs
  // (rig/os); the serial console is kept for what the OS reports.
  struct OsFiles {
    std::string Kernel;
    std::string Initramfs;
  };
  std::optional<OsFiles> Os;
  // --dispatch dxe: OVMF's dispatcher runs the images from this flash image
  // (the firmware with our files in its DXE volume); the rig's platform driver
  // reads the input from fw_cfg, and the boot option on the ESP hands over to
  // it. The harness is not used.
  struct DispatchFiles {
    std::string Flash;
    std::string BootOption;
  };
  std::optional<DispatchFiles> Dispatch;
  // The harness path resumes the machine saved in this folder as the harness
  // starts (StateCache.h), making it first when there is none; without one
  // (and with Dispatch) the machine boots from reset, WhyFromReset saying why.
  std::optional<std::filesystem::path> StateFolder;
  std::string WhyFromReset;
};

// How the machine started: from reset, or resumed from the state saved at
// the harness's start (when it was made, whether by this boot); Note says
// why it booted from reset, or why the state was made again.
struct MachineStart {
  bool Resumed = false;
  std::optional<std::string> StateMade;
  bool MadeByThisBoot = false;
  std::optional<std::string> Note;
};

struct OvmfBootResult {
  HarnessLog Log;
  std::string Debugcon;
  std::optional<uint32_t> StoppedWith;  // a stop the image showed ended the boot
  bool TimedOut = false;            // the harness began and the boot did not end in time
  bool QemuRefused = false;         // QEMU ended before it ran the machine (QemuMessages says why)
  bool NeverReachedHarness = false;  // the machine ran, the harness never began
  std::optional<uint64_t> SpunAt;    // where the processor stayed before the harness began (a dead loop, an idle wait)
  bool StayedInRealMode = false;     // ... in the 16-bit mode it starts in (no code of the firmware's found)
  bool QemuEndedItself = false;      // QEMU ended before the runner ended it
  support::ExitStatus Qemu;          // how QEMU ended
  std::optional<uint32_t> DebugExit;
  std::string QemuMessages;
  std::string Serial;  // the serial console, when the OS was started
  double WallSeconds = 0;
  uint64_t ProcessorStops = 0;
  std::vector<std::string> Problems;  // what the rig saw and could not serve
  std::vector<EntryReturn> EntryReturns;  // --dispatch dxe: the entries as the debugger saw them return
  ovmf::MachineStart Start;
};

// Throws support::RunnerError when QEMU cannot be started, InstructionError when
// an image's instructions cannot be found, gdbremote::GdbError when the stub
// fails.
OvmfBootResult BootOnOvmf(const OvmfBootRequest &Request, sim::Machine &Machine);

}  // namespace ovmf
