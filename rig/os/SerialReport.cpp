/*
 * Reads the console log in a single pass and sorts its tagged lines into an OsReport.
 * ParseSerialLog cuts each line into a key and the rest, Take picks the parser for that key, and
 * ParseState carries what has to outlast a line: the DSDT bytes so far and whether the memory map
 * has started over. A line that does not parse is recorded as a problem and reading goes on. The
 * DSDT is judged after the last line, since its size and bytes arrive on separate lines.
 */
#include "SerialReport.h"

#include <map>
#include <sstream>

#include "support/Pattern.h"

namespace dwos {

namespace {

const std::string kTag = "dwos: ";

// The pattern is anchored at the start, so "[    0.012345] efi: mem00" becomes "efi: mem00" while
// a later bracket such as "[mem 0x0-0xfff]" stays. A line without a stamp comes back unchanged.
std::string StripTimeStamp(const std::string &Line) {
  static const support::Pattern Stamp(R"(^\[ *[0-9]+\.[0-9]+\] )");
  return Stamp.Replace(Line, "", true);
}

// Strips spaces but not tabs. Text of nothing but spaces has to return early, because substr with
// npos as its start would throw.
std::string Trim(const std::string &Text) {
  const size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

// std::stoull throws on no digits or on a value above 64 bits. The patterns below capture 1 to 16
// hex digits, which keeps each call within range.
uint64_t Hex(const std::string &Digits) { return std::stoull(Digits, nullptr, 16); }

// Search lets other text stand around the entry. The groups are the index, the bracketed type and
// attributes, and the two inclusive bounds.
std::optional<EfiMemoryEntry> ParseEfi(const std::string &Line) {
  static const support::Pattern Form(R"(efi: mem([0-9]+): \[([^\]]*)\] range=\[0x([0-9a-f]{1,16})-0x([0-9a-f]{1,16})\])");
  const auto M = Form.Search(Line);
  if (!M) return std::nullopt;
  EfiMemoryEntry E;
  E.Index = static_cast<unsigned>(std::stoul((*M)[1]));
  E.Range = {Hex((*M)[3]), Hex((*M)[4])};
  std::istringstream Fields((*M)[2]);
  std::string Field;
  // The first field is the type even when it is blank, while blank attribute columns are dropped.
  // "Runtime Data|RUN|  |WB" gives the type "Runtime Data" and the attributes "RUN" and "WB".
  for (bool First = true; std::getline(Fields, Field, '|'); First = false) {
    Field = Trim(Field);
    if (First) E.Type = Field;
    else if (!Field.empty()) E.Attributes.push_back(Field);
  }
  E.Line = Line;
  return E;
}

// "BIOS-e820: [mem 0x0000-0x9ffff] usable" gives Start 0, End 0x9ffff and the type "usable". The
// type is the rest of the line, so it may hold several words.
std::optional<E820Entry> ParseE820(const std::string &Line) {
  static const support::Pattern Form(R"(BIOS-e820: \[mem 0x([0-9a-f]{1,16})-0x([0-9a-f]{1,16})\] (.+))");
  const auto M = Form.Search(Line);
  if (!M) return std::nullopt;
  return E820Entry{{Hex((*M)[1]), Hex((*M)[2])}, Trim((*M)[3]), Line};
}

std::optional<RootBusWindow> ParseRootBus(const std::string &Line) {
  // The last class accepts a space as well as the bracket, because the kernel may write "[mem
  // 0xa0000-0xbffff window]". Bus number and I/O port resources do not match.
  static const support::Pattern Form(R"(root bus resource \[mem 0x([0-9a-f]{1,16})-0x([0-9a-f]{1,16})[ \]])");
  const auto M = Form.Search(Line);
  if (!M) return std::nullopt;
  return RootBusWindow{{Hex((*M)[1]), Hex((*M)[2])}, Line};
}

std::optional<IomemEntry> ParseIomem(const std::string &Line) {
  // /proc/iomem indents by two spaces a level, so four leading spaces give depth 2. The caller
  // must therefore pass the line with its indentation intact.
  static const support::Pattern Form(R"(^( *)([0-9a-f]{1,16})-([0-9a-f]{1,16}) : (.*)$)");
  const auto M = Form.Match(Line);
  if (!M) return std::nullopt;
  return IomemEntry{{Hex((*M)[2]), Hex((*M)[3])}, static_cast<unsigned>((*M)[1].length() / 2), (*M)[4], Line};
}

// The table's bytes from its "dsdt" lines, checked against the size and
// for gaps, overlaps and bad digits.
class DsdtAssembler {
 public:
  // At most nine digits are accepted, which keeps std::stoull from overflowing. "none" is the
  // report's word for a table the OS does not offer.
  void Size(const std::string &Text) {
    if (Text == "none") {
      Missing = true;
      return;
    }
    if (Text.empty() || Text.size() > 9 || Text.find_first_not_of("0123456789") != std::string::npos)
      Problem = "size \"" + Text + "\" is not a number";
    else
      Expected = std::stoull(Text);
  }
  // The first word is the decimal offset of the line's first byte and must equal the number of
  // bytes held. After 16 bytes the next line must begin with 16: 32 would mean a lost line, 0 a
  // repeated one.
  void Line(const std::string &Text) {
    std::istringstream Words(Text);
    std::string Offset, Byte;
    Words >> Offset;
    if (Offset.empty() || Offset.size() > 9 || Offset.find_first_not_of("0123456789") != std::string::npos)
      return Fail("offset \"" + Offset + "\" is not a number");
    if (std::stoull(Offset) != Bytes.size()) return Fail("bytes at offset " + Offset + " out of order");
    while (Words >> Byte) {
      if (Byte.size() != 2 || Byte.find_first_not_of("0123456789abcdef") != std::string::npos)
        return Fail("\"" + Byte + "\" at offset " + Offset + " is not a byte");
      Bytes.push_back(static_cast<uint8_t>(std::stoul(Byte, nullptr, 16)));
    }
  }
  // Fills either Dsdt or DsdtProblem, with the most basic reason first. The test of Expected asks
  // whether a size was reported, not whether it is zero, so a size of 0 with no bytes gives an
  // empty but present table.
  void Finish(OsReport &R) const {
    if (Missing) R.DsdtProblem = "the OS has no /sys/firmware/acpi/tables/DSDT";
    else if (!Problem.empty()) R.DsdtProblem = Problem;
    else if (!Expected) R.DsdtProblem = "the OS did not report the DSDT";
    else if (*Expected != Bytes.size())
      R.DsdtProblem = "the OS reported " + std::to_string(Bytes.size()) + " of the DSDT's " +
                      std::to_string(*Expected) + " bytes";
    else R.Dsdt = Bytes;
  }

 private:
  // Keeps the first reason, because one bad line usually makes the following offsets wrong too and
  // their messages would hide the cause.
  void Fail(const std::string &Why) {
    if (Problem.empty()) Problem = Why;
  }
  std::vector<uint8_t> Bytes;
  std::optional<uint64_t> Expected;
  std::string Problem;
  bool Missing = false;
};

// Stores what Parse returns, or notes the raw text under Kind, so a change in the kernel's wording
// shows up in Problems instead of as a silently shorter list.
template <typename Entry, typename Parser>
void Collect(std::vector<Entry> &Into, const std::string &Text, Parser Parse, const char *Kind, OsReport &R) {
  if (auto E = Parse(Text)) Into.push_back(*E);
  else R.Problems.push_back(std::string(Kind) + " line not understood: " + Text);
}

// The kernel lists the map it received first and, once its runtime mapping
// is set up, the runtime entries again from index 0: only the first counts.
struct ParseState {
  DsdtAssembler Dsdt;
  bool SecondListing = false;
};

void TakeMemoryMapLine(const std::string &Line, OsReport &R, ParseState &S) {
  const std::optional<EfiMemoryEntry> E = ParseEfi(Line);
  if (!E) {
    R.Problems.push_back("memory map line not understood: " + Line);
    return;
  }
  // If the first listing ends at mem41, a following mem00 does not rise above 41 and sets the
  // flag. The flag stays set, so the rest of the second listing is dropped whatever its indexes
  // are.
  if (!R.MemoryMap.empty() && E->Index <= R.MemoryMap.back().Index) S.SecondListing = true;
  if (!S.SecondListing) R.MemoryMap.push_back(*E);
}

// Keys whose text comes from the kernel log lose their time stamp here. The iomem text is passed
// on untouched, since its leading spaces carry the depth.
void Take(const std::string &Key, const std::string &Rest, OsReport &R, ParseState &S) {
  if (Key == "begin") R.Began = true;
  else if (Key == "end") R.Ended = true;
  else if (Key == "kernel") R.Kernel = Rest;
  else if (Key == "acpi") R.AcpiLines.push_back(StripTimeStamp(Rest));
  else if (Key == "efi") TakeMemoryMapLine(StripTimeStamp(Rest), R, S);
  else if (Key == "e820") Collect(R.E820, StripTimeStamp(Rest), ParseE820, "e820", R);
  else if (Key == "pci-root") Collect(R.RootBus, StripTimeStamp(Rest), ParseRootBus, "PCI root bus", R);
  else if (Key == "iomem") Collect(R.Iomem, Rest, ParseIomem, "iomem", R);
  else if (Key == "dsdt-size") S.Dsdt.Size(Rest);
  else if (Key == "dsdt") S.Dsdt.Line(Rest);
  else if (Key == "evaluation") R.Evaluation = Rest;
  else R.Problems.push_back("unknown report line: " + Key);
}

}  // namespace

// Compares whole names with case, so "UC" does not match "UCE".
bool EfiMemoryEntry::Has(const std::string &Attribute) const {
  for (const std::string &A : Attributes)
    if (A == Attribute) return true;
  return false;
}

OsReport ParseSerialLog(const std::string &Log) {
  OsReport R;
  ParseState S;
  std::istringstream Lines(Log);
  std::string Line;
  while (std::getline(Lines, Line)) {
    while (!Line.empty() && (Line.back() == '\r' || Line.back() == '\n')) Line.pop_back();
    // The firmware's screen control codes can stand before the first line.
    const size_t Tag = Line.find(kTag);
    // The tag may stand anywhere in the line, and what precedes it is discarded.
    if (Tag == std::string::npos) continue;
    const std::string Body = Line.substr(Tag + kTag.size());
    const size_t Space = Body.find(' ');
    const std::string Key = Body.substr(0, Space);
    // Drops just the one space after the key, so further spaces remain for ParseIomem to count. A
    // body without a space is all key, and Rest is empty.
    const std::string Rest = Space == std::string::npos ? "" : Body.substr(Space + 1);
    if (R.Ended) continue;  // anything after the end is not part of the report
    Take(Key, Rest, R, S);
  }
  // Runs even when no "end" line came, so a log that was cut off still says why the table is
  // absent.
  S.Dsdt.Finish(R);
  return R;
}

// Looks through the lines reported under the "acpi" key and returns the first match, without its
// time stamp.
std::optional<std::string> DsdtChecksumWarning(const OsReport &Report) {
  for (const std::string &Line : Report.AcpiLines)
    if (Line.find("Incorrect checksum in table [DSDT]") != std::string::npos) return Line;
  return std::nullopt;
}

}  // namespace dwos
