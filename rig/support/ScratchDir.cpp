/*
 * Creates a uniquely named directory with mkdtemp and enters it in the signal cleanup's registry.
 * The destructor deletes the tree and gives the slot back.
 */
#include "ScratchDir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "RunnerError.h"
#include "SignalCleanup.h"

namespace support {

namespace {

const char *TmpdirValue() {
  const char *Value = std::getenv("TMPDIR");
  return Value != nullptr && *Value != '\0' ? Value : nullptr;
}

}  // namespace

std::filesystem::path TemporaryFolder() {
  const char *Value = TmpdirValue();
  return Value != nullptr ? Value : "/tmp";
}

ScratchDir::ScratchDir(const std::string &Prefix) : ScratchDir(Prefix, TemporaryFolder()) {}

ScratchDir::ScratchDir(const std::string &Prefix, const std::filesystem::path &Folder) {
  std::string Template = (Folder / (Prefix + "-XXXXXX")).string();
  // Keeps an ending signal from arriving between creation and registration, which would leave the
  // directory behind.
  const SignalsHeld Held;
  if (mkdtemp(Template.data()) == nullptr) {
    // Saved first, because the calls below may change errno.
    const int Error = errno;
    const bool Temporary = Folder == TemporaryFolder() && TmpdirValue() != nullptr;
    throw RunnerError("cannot create a scratch directory in " + Folder.string() + (Temporary ? " (TMPDIR)" : "") + ": " +
                      std::strerror(Error));
  }
  Path_ = Template;
  // The registry keeps this pointer, so Path_ must not change while registered.
  Slot_ = RegisterScratchFolder(Path_.c_str());
}

ScratchDir::~ScratchDir() {
  std::error_code Ignored;
  std::filesystem::remove_all(Path_, Ignored);
  // Unregistered last, so a signal during the removal still finds the folder.
  UnregisterScratchFolder(Slot_);
}

}  // namespace support
