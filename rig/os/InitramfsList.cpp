/*
 * Turns the text of an initramfs list into archive entries, fetching file contents through the
 * caller's reader. ParseInitramfsList strips comments, splits each line into words and passes them
 * to ParseEntry, which chooses the layout by the first word. Failures inside an entry, the
 * reader's included, are rethrown with the list name and line number. Entries keep the order of
 * the list; duplicate paths and missing parents are not looked for here.
 */
#include "InitramfsList.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace dwos {

namespace {

constexpr uint32_t kPtInterp = 3;

// Does no bounds check: the caller must ensure that Offset + Width lies within B.
uint64_t ReadLe(const std::vector<uint8_t> &B, size_t Offset, size_t Width) {
  uint64_t Value = 0;
  for (size_t I = 0; I < Width; I++) Value |= static_cast<uint64_t>(B[Offset + I]) << (8 * I);
  return Value;
}

struct LineError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

uint32_t ParseMode(const std::string &Word) {
  // At most four octal digits, so the result stays within 07777 and cannot touch the file type
  // bits it is combined with.
  if (Word.empty() || Word.size() > 4 || Word.find_first_not_of("01234567") != std::string::npos)
    throw LineError("mode \"" + Word + "\" is not an octal permission");
  return static_cast<uint32_t>(std::stoul(Word, nullptr, 8));
}

uint32_t ParseNumber(const std::string &Word) {
  // Nine digits at most, so the largest value, 999999999, fits in 32 bits.
  if (Word.empty() || Word.size() > 9 || Word.find_first_not_of("0123456789") != std::string::npos)
    throw LineError("\"" + Word + "\" is not a device number");
  return static_cast<uint32_t>(std::stoul(Word));
}

std::string ArchivePath(const std::string &Word) {
  // The size test refuses "/" alone, which would leave an empty path; "/dev/console" becomes
  // "dev/console".
  if (Word.size() < 2 || Word.front() != '/') throw LineError("path \"" + Word + "\" is not absolute");
  return Word.substr(1);
}

// Runs before a field beyond W[0] is used, so ParseEntry's indexing stays in range.
void Expect(const std::vector<std::string> &W, size_t Min, size_t Max) {
  if (W.size() < Min || W.size() > Max) throw LineError("wrong number of fields for \"" + W[0] + "\"");
}

CpioEntry ParseEntry(const std::vector<std::string> &W, const FileReader &Read) {
  CpioEntry E;
  const std::string &Kind = W[0];
  if (Kind == "dir") {
    Expect(W, 3, 3);
    E.Path = ArchivePath(W[1]);
    E.Mode = S_IFDIR | ParseMode(W[2]);
  } else if (Kind == "file") {
    Expect(W, 4, 5);
    if (W.size() == 5 && W[4] != "static") throw LineError("unknown file flag \"" + W[4] + "\"");
    E.Path = ArchivePath(W[1]);
    E.Mode = S_IFREG | ParseMode(W[3]);
    E.Data = Read(W[2]);
    if (W.size() == 5 && !IsStaticElf(E.Data)) throw LineError(W[2] + " is not a statically linked program");
  } else if (Kind == "slink") {
    Expect(W, 4, 4);
    E.Path = ArchivePath(W[1]);
    E.Mode = S_IFLNK | ParseMode(W[3]);
    // The target is stored as written, without a terminator, and may be relative or absolute.
    E.Data.assign(W[2].begin(), W[2].end());
  } else if (Kind == "nod") {
    Expect(W, 6, 6);
    E.Path = ArchivePath(W[1]);
    if (W[3] != "c" && W[3] != "b") throw LineError("device type \"" + W[3] + "\" is neither c nor b");
    E.Mode = (W[3] == "c" ? S_IFCHR : S_IFBLK) | ParseMode(W[2]);
    E.RdevMajor = ParseNumber(W[4]);
    E.RdevMinor = ParseNumber(W[5]);
  } else {
    throw LineError("unknown entry \"" + Kind + "\"");
  }
  return E;
}

}  // namespace

bool IsStaticElf(const std::vector<uint8_t> &B) {
  const uint8_t Ident[] = {0x7F, 'E', 'L', 'F', 2 /*64-bit*/, 1 /*little-endian*/};
  // 64 bytes is the whole ELF64 header, which keeps the fixed-offset reads below in range.
  if (B.size() < 64 || std::memcmp(B.data(), Ident, sizeof Ident) != 0) return false;
  if (ReadLe(B, 16, 2) != 2 /*ET_EXEC*/ && ReadLe(B, 16, 2) != 3 /*ET_DYN*/) return false;
  const uint64_t PhOff = ReadLe(B, 32, 8);
  const uint64_t PhEntSize = ReadLe(B, 54, 2);
  const uint64_t PhNum = ReadLe(B, 56, 2);
  // The order matters: the first test rules out division by zero, the second a negative
  // difference. Dividing avoids an overflowing product: 1000 bytes with headers of 56 at offset 64
  // leave room for 16.
  if (PhEntSize < 56 || PhOff > B.size() || PhNum > (B.size() - PhOff) / PhEntSize) return false;
  for (uint64_t I = 0; I < PhNum; I++) {
    if (ReadLe(B, PhOff + I * PhEntSize, 4) == kPtInterp) return false;
  }
  return true;
}

std::vector<CpioEntry> ParseInitramfsList(const std::string &Text, const std::string &ListName,
                                          const FileReader &Read) {
  std::vector<CpioEntry> Entries;
  std::istringstream Lines(Text);
  std::string Line;
  for (unsigned Number = 1; std::getline(Lines, Line); Number++) {
    // Without a '#', find returns npos and substr keeps the whole line.
    const std::string Content = Line.substr(0, Line.find('#'));
    std::istringstream Words(Content);
    std::vector<std::string> W;
    for (std::string Word; Words >> Word;) W.push_back(Word);
    if (W.empty()) continue;
    try {
      Entries.push_back(ParseEntry(W, Read));
    } catch (const std::exception &Error) {
      throw std::invalid_argument(ListName + ":" + std::to_string(Number) + ": " + Error.what());
    }
  }
  return Entries;
}

}  // namespace dwos
