// A FAT EFI system partition image (a whole-disk FAT file system, as
// removable media carry it) made with mtools from a list of files.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace ovmf {

struct EspFile {
  std::string PathInEsp;            // e.g. "EFI/BOOT/BOOTX64.EFI" ('/'-separated, relative)
  std::filesystem::path HostFile;   // a regular file on the host
};

// The usual place removable media carry their x64 boot application.
inline constexpr const char *kRemovableBootPath = "EFI/BOOT/BOOTX64.EFI";

// Writes the image to ImagePath (its directory is used for mtools' log).
// Throws support::RunnerError on a path that is empty, absolute, has an empty,
// "." or ".." component or is given twice; on a host file that is not a regular
// file; and with mtools' own message when a tool fails.
void BuildEspImage(const std::vector<EspFile> &Files, const std::filesystem::path &ImagePath);

}  // namespace ovmf
