/*
 * Parses INF-style text line by line into sections and entries, then answers queries by section
 * name and architecture. The parser remembers which sections the last header opened and adds each
 * entry to all of them, so the order of lines matters. Queries walk the sections in file order and
 * return copies. Malformed input throws InputError with the path and line number.
 */
#include "MetaFile.h"

#include <fstream>
#include <sstream>

#include "FirmwareErrors.h"

namespace fw {

namespace {

// Dropping "\r" lets files with CRLF line ends parse like the others.
std::string Trim(std::string_view Text) {
  const size_t First = Text.find_first_not_of(" \t\r");
  if (First == std::string_view::npos) return "";
  const size_t Last = Text.find_last_not_of(" \t\r");
  return std::string(Text.substr(First, Last - First + 1));
}

// Gives at least one part, and keeps empty ones: "a,,b" yields three, the middle one empty.
// SectionHeader relies on this to reject "[]" and stray commas.
std::vector<std::string> Split(std::string_view Text, char Separator) {
  std::vector<std::string> Parts;
  size_t Start = 0;
  while (true) {
    const size_t End = Text.find(Separator, Start);
    Parts.push_back(Trim(Text.substr(Start, End == std::string_view::npos ? End : End - Start)));
    if (End == std::string_view::npos) return Parts;
    Start = End + 1;
  }
}

// "[Sources.X64, Sources.IA32]" as one section per name, sharing entries.
std::vector<MetaSection> SectionHeader(const MetaFile &File, const std::string &Line, size_t Number) {
  // Line must not be empty; ParseMetaFile passes only lines that start with '['.
  if (Line.back() != ']') throw InputError(File.Where(Number) + ": a section header must end with ']'");
  std::vector<MetaSection> Sections;
  for (const std::string &Part : Split(std::string_view(Line).substr(1, Line.size() - 2), ',')) {
    if (Part.empty()) throw InputError(File.Where(Number) + ": an empty section name");
    // Splits at the first dot only, so "LibraryClasses.common.Private" keeps "common.Private" as
    // its qualifier.
    const size_t Dot = Part.find('.');
    Sections.push_back({Part.substr(0, Dot), Dot == std::string::npos ? "" : Part.substr(Dot + 1), {}});
  }
  return Sections;
}

// Compares only the part before the qualifier's first dot: "X64.DXE_DRIVER" matches X64. An empty
// qualifier matches every architecture.
bool ArchMatches(std::string_view Qualifier, std::string_view Arch) {
  if (Qualifier.empty()) return true;
  const std::string_view First = Qualifier.substr(0, Qualifier.find('.'));
  return First == "common" || First == "COMMON" || First == Arch;
}

}  // namespace

// The first definition wins, and the value runs from the first '=' on: "A = B=C" gives "B=C". "A
// =" gives an empty string, which differs from no definition.
std::optional<std::string> MetaFile::Define(std::string_view Name) const {
  for (const MetaEntry &Entry : Entries("Defines")) {
    const size_t Equals = Entry.Text.find('=');
    if (Equals != std::string::npos && Trim(std::string_view(Entry.Text).substr(0, Equals)) == Name) {
      return Trim(std::string_view(Entry.Text).substr(Equals + 1));
    }
  }
  return std::nullopt;
}

std::vector<MetaEntry> MetaFile::Entries(std::string_view Name, std::string_view Arch) const {
  std::vector<MetaEntry> Out;
  for (const MetaSection &Section : Sections) {
    if (Section.Name == Name && ArchMatches(Section.Qualifier, Arch)) {
      Out.insert(Out.end(), Section.Entries.begin(), Section.Entries.end());
    }
  }
  return Out;
}

std::string MetaFile::Where(size_t Line) const { return Path + ":" + std::to_string(Line); }

MetaFile ParseMetaFile(std::string Path, std::string_view Text) {
  MetaFile File{std::move(Path), {}};
  std::vector<size_t> Open;  // the sections the last header opened
  std::istringstream Lines{std::string(Text)};
  std::string Raw;
  for (size_t Number = 1; std::getline(Lines, Raw); Number++) {
    const size_t Hash = Raw.find('#');
    const std::string Line = Trim(std::string_view(Raw).substr(0, Hash));
    if (Line.empty()) continue;
    if (Line.front() == '[') {
      Open.clear();
      for (MetaSection &Section : SectionHeader(File, Line, Number)) {
        // Indices rather than pointers, because growing Sections may move its elements.
        Open.push_back(File.Sections.size());
        File.Sections.push_back(std::move(Section));
      }
      continue;
    }
    if (Open.empty()) throw InputError(File.Where(Number) + ": '" + Line + "' stands outside every section");
    // Skips the whole run of '#', so "## CONSUMES" leaves "CONSUMES"; a run with nothing after it
    // gives an empty comment.
    const size_t CommentStart = Hash == std::string::npos ? Hash : Raw.find_first_not_of('#', Hash);
    const std::string Comment = CommentStart == std::string::npos ? "" : Trim(std::string_view(Raw).substr(CommentStart));
    for (size_t Index : Open) File.Sections[Index].Entries.push_back({Line, Comment, Number});
  }
  return File;
}

MetaFile ReadMetaFile(const std::string &Path) {
  std::ifstream In(Path, std::ios::binary);
  if (!In) throw InputError(Path + ": cannot read the file");
  std::ostringstream Text;
  Text << In.rdbuf();
  return ParseMetaFile(Path, Text.str());
}

}  // namespace fw
