/*
 * Runs the external UEFIExtract program on a private copy of a firmware image and turns what it
 * leaves behind into plain data. ReadReport collects the printed messages and parses the report
 * file written beside the copy, line by line, into flat entries. SectionBody has one section
 * dumped and reads the bytes back. Both read their results while the scratch folder object is
 * still in scope, since the files live inside it. Complaints then filters the messages of a
 * finished report.
 */
#include "UefiExtract.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "RunProgram.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/Files.h"

namespace flashtest {

namespace {

namespace fs = std::filesystem;

// Strips spaces only, so a tab or carriage return stays. Text that is blank throughout gives "".
std::string Trim(const std::string &Text) {
  const size_t First = Text.find_first_not_of(' ');
  if (First == std::string::npos) return "";
  return Text.substr(First, Text.find_last_not_of(' ') - First + 1);
}

std::vector<std::string> Columns(const std::string &Line) {
  std::vector<std::string> Out;
  std::stringstream In(Line);
  std::string Column;
  while (std::getline(In, Column, '|')) Out.push_back(Column);
  return Out;
}

// " File | DXE driver | N/A | 00002276 | 8953CBF8 | ------ 2FC3CE8E-... | DeviceWindowDxe"
bool ParseEntry(const std::string &Line, ReportEntry &E) {
  const std::vector<std::string> C = Columns(Line);
  if (C.size() < 6) return false;
  E.Type = Trim(C[0]);
  E.Subtype = Trim(C[1]);
  // The size is hexadecimal without a prefix: "00002276" becomes 0x2276, which is 8822.
  E.Size = std::stoull(Trim(C[3]), nullptr, 16);
  const std::string Name = Trim(C[5]);
  // The dashes end at the first other character, here the space before the name. "------
  // 2FC3CE8E-..." gives Depth 6, and the GUID's own dashes are not counted. A column of dashes
  // alone gives its full length as depth and an empty name.
  const size_t Dashes = Name.find_first_not_of('-');
  E.Depth = static_cast<int>(Dashes == std::string::npos ? Name.size() : Dashes);
  E.Name = Trim(Name.substr(E.Depth));
  E.Text = C.size() > 6 ? Trim(C[6]) : "";
  return true;
}

fs::path CopyInto(const support::ScratchDir &Dir, const fs::path &Image) {
  const fs::path Copy = Dir.Path() / Image.filename();
  fs::copy_file(Image, Copy, fs::copy_options::overwrite_existing);
  return Copy;
}

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Out;
  std::stringstream In(Text);
  for (std::string Line; std::getline(In, Line);) {
    if (!Trim(Line).empty()) Out.push_back(Line);
  }
  return Out;
}

}  // namespace

bool HaveUefiExtract() { return fs::exists("/usr/bin/UEFIExtract"); }

Report ReadReport(const fs::path &Image) {
  Report R;
  support::ScratchDir Dir("dwdxe-uefiextract");
  const fs::path Copy = CopyInto(Dir, Image);
  const dwtest::ProgramRun Run = dwtest::RunProgram({"UEFIExtract", Copy.string(), "report"}, std::chrono::seconds(120));
  R.Ran = Run.Status >= 0;
  R.Messages = Lines(Run.Out + Run.Err);
  const std::vector<std::string> Report = Lines(support::ReadText(Copy.string() + ".report.txt"));
  // Index 0, the first non-blank line, is never parsed. std::stoull throws on text that does not
  // start as a number, so a heading must not get as far as ParseEntry.
  for (size_t Index = 1; Index < Report.size(); Index++) {
    ReportEntry E;
    if (ParseEntry(Report[Index], E) && E.Type != "Image") R.Entries.push_back(E);
  }
  return R;
}

std::vector<uint8_t> SectionBody(const fs::path &Image, const std::string &FileGuid, unsigned SectionType) {
  support::ScratchDir Dir("dwdxe-uefiextract");
  const fs::path Copy = CopyInto(Dir, Image);
  char Type[8];
  std::snprintf(Type, sizeof Type, "%02X", SectionType);
  const fs::path Out = Dir.Path() / "dump";
  dwtest::RunProgram({"UEFIExtract", Copy.string(), FileGuid, "-o", Out.string(), "-m", "body", "-t", Type},
                     std::chrono::seconds(120));
  // If no body.bin was written, the stream fails to open and the iterators yield an empty vector.
  std::ifstream In(Out / "body.bin", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Complaints(const Report &R) {
  std::vector<std::string> Out;
  for (const std::string &Message : R.Messages) {
    if (Message.find("not a single Volume Top File is found") == std::string::npos) Out.push_back(Message);
  }
  return Out;
}

}  // namespace flashtest
