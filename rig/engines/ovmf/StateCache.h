// The OVMF engine's saved machines: each stopped at the moment the harness
// application starts (waiting for its input, HarnessInput.h), so that a boot
// of the harness path resumes there instead of running OVMF's own boot from
// reset every time.
//
// The folder is $DXESIM_STATE_DIR, else $XDG_CACHE_HOME/dxesim/ovmf-states,
// else $HOME/.cache/dxesim/ovmf-states. It holds one state per machine, in a
// folder named by the hash of the machine's key (MachineKey): "machine.state"
// (QEMU's migration stream), "flash.fd" and "esp.img" (the disks as they were
// then) and "made" (the key, when the state was made, the stream's size). A
// state is made in a folder of its own beside them and renamed into place
// whole, so no runner reads a half-written one; the key's lock file lets one
// runner make it while the others wait. A state (or lock file) no boot has
// used for 30 days is removed when another state is stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "QemuSession.h"

namespace ovmf {

// The folder, or why there is none.
std::variant<std::filesystem::path, std::string> StateFolder();

// How long a kept state (or flash image) no boot uses stays in the folder.
inline constexpr auto kUnusedFor = std::chrono::hours(24 * 30);

// The bytes' size and FNV-1a hash ("4096 bytes, fnv1a64 0123..."): which
// content, not a defence against a chosen one.
std::string ContentHash(std::span<const uint8_t> Bytes);

// A key's name in the folder: its hash, 16 hex digits.
std::string KeyName(const std::string &Key);

// What makes one machine another: the QEMU program and its version, QEMU's
// arguments (the session's own paths aside), the contents of the firmware
// files, of every fw_cfg file and of every file on the ESP. Scratch holds
// QEMU's answer to --version. Throws support::RunnerError when a file cannot
// be read or QEMU does not say its version.
std::string MachineKey(const QemuOptions &Options, const std::filesystem::path &Scratch);

// A file held open: it stays the file it was when opened, whatever happens
// to its name.
class OpenFile {
 public:
  explicit OpenFile(int Fd) : Fd(Fd) {}
  ~OpenFile();
  OpenFile(OpenFile &&Other) noexcept : Fd(Other.Fd) { Other.Fd = -1; }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;
  OpenFile &operator=(OpenFile &&) = delete;
  int Get() const { return Fd; }
  // A name that opens this same file again.
  std::filesystem::path Path() const;

 private:
  int Fd;
};

struct SavedState {
  OpenFile Stream, Flash, Esp;
  std::string Made;  // when it was made, UTC ("2026-12-25T16:30:00Z")
};

// One machine's state in the folder.
class StateCache {
 public:
  // Throws support::RunnerError when the folder cannot be made.
  StateCache(const std::filesystem::path &Folder, std::string Key);

  // The key's lock, held while the object lives.
  class Lock {
   public:
    explicit Lock(const std::filesystem::path &File);
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

   private:
    int Fd = -1;
  };
  Lock Hold() const { return Lock(Entry_.string() + ".lock"); }

  // The state, opened; or what is wrong with the one there (empty: none).
  std::variant<std::monostate, SavedState, std::string> Find() const;

  // Where a state is made (its files named as in the folder), removed on
  // every exit unless Store has taken it.
  support::ScratchDir Making() const;
  static std::filesystem::path StreamIn(const support::ScratchDir &Making);
  static std::filesystem::path FlashIn(const support::ScratchDir &Making);
  static std::filesystem::path EspIn(const support::ScratchDir &Making);

  // Puts the state made in Making in place of the one there was, if any.
  // Throws support::RunnerError when it cannot.
  void Store(const support::ScratchDir &Making) const;

 private:
  std::filesystem::path Folder_, Entry_;
  std::string Key_;
};

}  // namespace ovmf
