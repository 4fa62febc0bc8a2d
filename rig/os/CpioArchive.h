// A cpio archive in the "newc" format the kernel unpacks as its initramfs,
// written the same way every time: entries sorted by path, inode numbers by
// that order, owner root, modification time zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwos {

struct CpioEntry {
  std::string Path;   // inside the archive, without a leading '/'
  uint32_t Mode = 0;  // type bits (S_IFREG, S_IFDIR, S_IFLNK, S_IFCHR, S_IFBLK) and permissions
  std::vector<uint8_t> Data;  // file contents, or a symbolic link's target
  uint32_t RdevMajor = 0;
  uint32_t RdevMinor = 0;
};

// Throws std::invalid_argument for two entries of one path, an entry whose
// parent directory is not in the archive, or a path that is empty or holds
// "." or ".." components.
std::vector<uint8_t> WriteNewcArchive(std::vector<CpioEntry> Entries);

}  // namespace dwos
