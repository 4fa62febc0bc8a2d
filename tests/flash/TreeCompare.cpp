/*
 * Turns the lister's JSON tree into the flat list of entries UEFIExtract's report gives, and finds
 * where the two part. ListedEntries walks the tree depth first, each parent before its children,
 * and puts kinds and type numbers into UEFIExtract's words. FirstDifference then compares the
 * lists position by position, so order and depth count as much as content. It returns an empty
 * string when they agree, otherwise a line describing both sides.
 */
#include "TreeCompare.h"

#include <map>

namespace flashtest {

namespace {

using Json = nlohmann::json;

std::string Subtype(const Json &N) {
  static const std::map<std::string, std::string> kFiles = {
      {"0x01", "Raw"},        {"0x02", "Freeform"},   {"0x03", "SEC core"},    {"0x04", "PEI core"},
      {"0x05", "DXE core"},   {"0x06", "PEI module"}, {"0x07", "DXE driver"},  {"0x09", "Application"},
      {"0x0B", "Volume image"}, {"0xF0", "Pad"}};
  static const std::map<std::string, std::string> kSections = {
      {"0x02", "GUID defined"}, {"0x10", "PE32 image"}, {"0x13", "DXE dependency"}, {"0x14", "Version"},
      {"0x15", "UI"},           {"0x17", "Volume image"}, {"0x19", "Raw"},        {"0x1B", "PEI dependency"}};
  const std::string Kind = N["kind"];
  if (Kind == "volume") return N["file_system"] == "FFS2" ? "FFSv2" : N["file_system"] == "FFS3" ? "FFSv3" : "?";
  // Files and sections need separate tables because their numbers overlap: 0x02 is a freeform file
  // but a GUID-defined section.
  const auto &Table = Kind == "file" ? kFiles : kSections;
  auto Found = Table.find(N["type"].get<std::string>());
  // A type missing from the table gets a text of its own, so it shows up as a difference in the
  // comparison instead of an exception.
  return Found == Table.end() ? "unknown type " + N["type"].get<std::string>() : Found->second;
}

// What UEFIExtract calls the files of these names, which hold no UI section.
std::string KnownFileText(const std::string &Guid) {
  static const std::map<std::string, std::string> kNames = {
      {"1B45CC0A-156A-428A-AF62-49864DA0E6E6", "PEI apriori file"},
      {"FC510EE7-FFDC-11D4-BD41-0080C73C8881", "DXE apriori file"},
      {"1BA0062E-C779-4582-8566-336AE8F78F09", "Volume Top File"}};
  auto Found = kNames.find(Guid);
  return Found == kNames.end() ? "" : Found->second;
}

ReportEntry Entry(const Json &N, int Depth) {
  ReportEntry E;
  E.Depth = Depth;
  // Sizes are hex strings in the JSON but are printed in decimal: "0x28" becomes 40.
  E.Size = std::stoull(N["size"].get<std::string>(), nullptr, 16);
  const std::string Kind = N["kind"];
  if (Kind == "free_space") {
    E.Type = "Free space";
    E.Name = "Volume free space";
    // Free space has no subtype or text, so it leaves before the fields of the other kinds are
    // read.
    return E;
  }
  E.Type = Kind == "volume" ? "Volume" : Kind == "file" ? "File" : "Section";
  E.Subtype = Subtype(N);
  if (Kind == "volume") E.Name = N["name"].is_null() ? "" : N["name"].get<std::string>();
  if (Kind == "file") E.Name = N["type"] == "0xF0" ? "Padding file" : N["guid"].get<std::string>();
  // Relies on E.Name set just above: a file without a UI name is looked up by its GUID, and one
  // not in that table gets an empty text.
  if (Kind == "file") E.Text = N["ui_name"] == "" ? KnownFileText(E.Name) : N["ui_name"].get<std::string>();
  if (Kind == "section" && N["type"] == "0x02") E.Name = N["definition"];
  return E;
}

void Flatten(const Json &N, int Depth, std::vector<ReportEntry> &Out) {
  Out.push_back(Entry(N, Depth));
  for (const Json &Child : N["children"]) Flatten(Child, Depth + 1, Out);
}

std::string Text(const ReportEntry &E) {
  return std::to_string(E.Depth) + " " + E.Type + " | " + E.Subtype + " | size " + std::to_string(E.Size) + " | " +
         E.Name + " | " + E.Text;
}

// UEFIExtract names sections by their kind; only GUIDed ones by their GUID.
bool Same(const ReportEntry &A, const ReportEntry &B) {
  // Looking at A alone is enough, since the result also requires equal types and subtypes.
  const bool Named = A.Type != "Section" || A.Subtype == "GUID defined";
  return A.Depth == B.Depth && A.Type == B.Type && A.Subtype == B.Subtype && A.Size == B.Size &&
         (!Named || A.Name == B.Name) && A.Text == B.Text;
}

}  // namespace

std::vector<ReportEntry> ListedEntries(const Json &List) {
  std::vector<ReportEntry> Out;
  const Json &Root = List["root"];
  // An image root is only a container and gets no entry, so its children start at depth 1. Any
  // other root is itself the first entry, at the same depth.
  if (Root["kind"] == "image") {
    for (const Json &Child : Root["children"]) Flatten(Child, 1, Out);
  } else {
    Flatten(Root, 1, Out);
  }
  return Out;
}

std::string FirstDifference(const std::vector<ReportEntry> &Listed, const std::vector<ReportEntry> &Extracted) {
  // Runs to the end of the longer list. With three entries against five, entry 3 is reported with
  // "(nothing)" on the shorter side.
  for (size_t Index = 0; Index < std::max(Listed.size(), Extracted.size()); Index++) {
    const std::string L = Index < Listed.size() ? Text(Listed[Index]) : "(nothing)";
    const std::string X = Index < Extracted.size() ? Text(Extracted[Index]) : "(nothing)";
    // The bounds are tested first, so Same never indexes past the end of either list.
    if (Index >= Listed.size() || Index >= Extracted.size() || !Same(Listed[Index], Extracted[Index])) {
      return "entry " + std::to_string(Index) + ": listed " + L + "; UEFIExtract " + X;
    }
  }
  return "";
}

}  // namespace flashtest
