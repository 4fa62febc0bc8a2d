/*
 * Serialises entries into newc cpio bytes in memory. WriteNewcArchive sorts its own copy of the
 * list, lets CheckTree validate it, then has AppendMember write header, name and data for each
 * entry and finally the trailer. CheckTree depends on the sort: equal paths become neighbours, and
 * a directory comes before its contents because its path is a prefix of theirs.
 */
#include "CpioArchive.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

namespace dwos {

namespace {

// Pads to a multiple of 4 counted from the start of Out, which works because each member begins on
// such a boundary. A 110-byte header and "init" with its NUL make 115 bytes, so one zero follows.
void Pad4(std::vector<uint8_t> &Out) {
  while (Out.size() % 4 != 0) Out.push_back(0);
}

void AppendHex(std::vector<uint8_t> &Out, uint32_t Value) {
  // Eight digits plus the terminator snprintf writes; only the digits are copied.
  char Text[9];
  std::snprintf(Text, sizeof Text, "%08X", Value);
  Out.insert(Out.end(), Text, Text + 8);
}

struct Header {
  uint32_t Ino, Mode, Nlink, FileSize, RdevMajor, RdevMinor;
};

void AppendMember(std::vector<uint8_t> &Out, const Header &H, const std::string &Name,
                  const std::vector<uint8_t> &Data) {
  const char Magic[] = "070701";
  Out.insert(Out.end(), Magic, Magic + 6);
  // The format counts the name's terminating NUL.
  const uint32_t NameSize = static_cast<uint32_t>(Name.size() + 1);
  for (uint32_t Field : {H.Ino, H.Mode, 0u /*uid*/, 0u /*gid*/, H.Nlink, 0u /*mtime*/, H.FileSize, 0u, 0u,
                         H.RdevMajor, H.RdevMinor, NameSize, 0u /*check*/}) {
    AppendHex(Out, Field);
  }
  Out.insert(Out.end(), Name.begin(), Name.end());
  Out.push_back(0);
  Pad4(Out);
  Out.insert(Out.end(), Data.begin(), Data.end());
  Pad4(Out);
}

void CheckPath(const std::string &Path) {
  if (Path.empty() || Path.front() == '/' || Path.back() == '/')
    throw std::invalid_argument("initramfs path \"" + Path + "\" must be relative and name a file");
  size_t Start = 0;
  // "etc/rc" is checked as "etc" from 0 and "rc" from 4; Start then becomes 7, past the size of 6,
  // and the loop ends.
  while (Start <= Path.size()) {
    size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    const std::string Part = Path.substr(Start, End - Start);
    if (Part.empty() || Part == "." || Part == "..")
      throw std::invalid_argument("initramfs path \"" + Path + "\" has an empty, \".\" or \"..\" component");
    Start = End + 1;
  }
}

std::string Parent(const std::string &Path) {
  const size_t Slash = Path.rfind('/');
  return Slash == std::string::npos ? std::string() : Path.substr(0, Slash);
}

// Every path once, and every parent a directory listed before its contents
// (the kernel creates no directory on its own).
void CheckTree(const std::vector<CpioEntry> &Sorted) {
  std::set<std::string> Directories;
  for (size_t I = 0; I < Sorted.size(); I++) {
    const CpioEntry &E = Sorted[I];
    CheckPath(E.Path);
    if (I > 0 && Sorted[I - 1].Path == E.Path)
      throw std::invalid_argument("initramfs path \"" + E.Path + "\" is listed twice");
    const std::string Up = Parent(E.Path);
    if (!Up.empty() && !Directories.count(Up))
      throw std::invalid_argument("initramfs path \"" + E.Path + "\": its directory \"" + Up + "\" is not listed");
    // Only directories are recorded, so a path below a regular file is refused as well.
    if (S_ISDIR(E.Mode)) Directories.insert(E.Path);
  }
}

}  // namespace

std::vector<uint8_t> WriteNewcArchive(std::vector<CpioEntry> Entries) {
  std::sort(Entries.begin(), Entries.end(), [](const CpioEntry &A, const CpioEntry &B) { return A.Path < B.Path; });
  CheckTree(Entries);
  std::vector<uint8_t> Out;
  // Distinct inode numbers keep unpackers from taking two entries for hard links of one file.
  uint32_t Ino = 1;
  for (const CpioEntry &E : Entries) {
    const bool Dir = S_ISDIR(E.Mode);
    const bool Device = S_ISCHR(E.Mode) || S_ISBLK(E.Mode);
    if ((Dir || Device) && !E.Data.empty())
      throw std::invalid_argument("initramfs path \"" + E.Path + "\" is a directory or device and cannot hold data");
    if (E.Data.size() > 0xFFFFFFFFu)
      throw std::invalid_argument("initramfs path \"" + E.Path + "\" is larger than the format's 4 GiB");
    const Header H{Ino++, E.Mode, Dir ? 2u : 1u, static_cast<uint32_t>(E.Data.size()), E.RdevMajor, E.RdevMinor};
    AppendMember(Out, H, E.Path, E.Data);
  }
  // A member with this reserved name marks the end of the archive.
  AppendMember(Out, Header{0, 0, 1, 0, 0, 0}, "TRAILER!!!", {});
  return Out;
}

}  // namespace dwos
