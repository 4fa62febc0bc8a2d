// UEFIExtract (Debian's uefitool-cli), the tests' independent reader of
// firmware images: its report as a flat list of entries with their depth,
// its messages, and the body of a section it dumps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace flashtest {

struct ReportEntry {
  int Depth = 0;          // the dashes before the name
  std::string Type;       // "Volume", "File", "Section", "Free space"
  std::string Subtype;    // "FFSv2", "DXE driver", "PE32 image", ...
  uint64_t Size = 0;
  std::string Name;       // a GUID, or a description ("Padding file")
  std::string Text;       // after "|": a file's UI name
};

struct Report {
  bool Ran = false;                   // UEFIExtract was found and ended
  std::vector<std::string> Messages;  // what it printed: its parser's complaints
  std::vector<ReportEntry> Entries;   // in report order, the image itself left out
};

// Whether UEFIExtract is on this machine.
bool HaveUefiExtract();

// The report of Image (copied into a scratch folder first).
Report ReadReport(const std::filesystem::path &Image);

// The body of the section of type SectionType in the file named FileGuid,
// as UEFIExtract dumps it; empty when it finds none.
std::vector<uint8_t> SectionBody(const std::filesystem::path &Image, const std::string &FileGuid, unsigned SectionType);

// Its messages but the one every image without a reset vector gets ("not a
// single Volume Top File is found"): the complaints about sizes, checksums
// and everything else.
std::vector<std::string> Complaints(const Report &R);

}  // namespace flashtest
