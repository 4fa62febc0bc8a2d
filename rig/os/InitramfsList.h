// The list an initramfs is built from, one entry a line ('#' starts a comment):
//   dir   PATH MODE
//   file  PATH SOURCE MODE [static]   ("static": SOURCE must be a statically linked ELF program)
//   slink PATH TARGET MODE
//   nod   PATH MODE c|b MAJOR MINOR
// MODE is octal permissions; PATH is absolute inside the archive.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CpioArchive.h"

namespace dwos {

using FileReader = std::function<std::vector<uint8_t>(const std::string &Path)>;

// Throws std::invalid_argument naming ListName and the line for a malformed
// entry, and for a "static" file that is not a static ELF program.
std::vector<CpioEntry> ParseInitramfsList(const std::string &Text, const std::string &ListName,
                                          const FileReader &Read);

// True for a 64-bit ELF executable without a program interpreter.
bool IsStaticElf(const std::vector<uint8_t> &Bytes);

}  // namespace dwos
