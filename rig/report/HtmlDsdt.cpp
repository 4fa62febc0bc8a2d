// The DSDT: each window name before and after, and the changed bytes in
// context as a hex view (before and after line by line, a changed byte
// marked and underlined, the checksum byte boxed), each change listed in
// words as well.
#include <set>

#include "HtmlHex.h"
#include "HtmlSections.h"
#include "HtmlText.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

constexpr size_t kChecksumOffset = 9;

std::string NameText(const std::optional<NameObject> &N) {
  if (!N) return "not found";
  return (N->Value ? Hex(*N->Value) : std::string("?")) + " (" + N->Encoding + " at " + Hex(N->Offset) + ")";
}

std::string NameTable(const DsdtTableFacts &D) {
  TableSpec T{"the window names", {"name", "before", "after", ""}, {}, {}, ""};
  for (const DsdtNameFacts &N : D.Names) {
    T.Rows.push_back({{N.Name}, {NameText(N.Before)}, {NameText(N.After)}, {N.Changed ? "changed" : "unchanged"}});
    T.Marked.push_back(N.Changed);
  }
  return Table(T);
}

// The rows to show: the header's (the checksum), and each change's with one
// row of context on either side; else each name's data object.
std::set<size_t> RowsShown(const DsdtTableFacts &D) {
  std::set<size_t> Rows{0};
  const size_t Size = std::min(D.BytesBefore.size(), D.BytesAfter.size());
  for (size_t I = 0; I < Size; I++) {
    if (D.BytesBefore[I] != D.BytesAfter[I]) AddRowsAround(Rows, I, Size);
  }
  for (const DsdtNameFacts &N : D.Names) {
    if (N.Before) AddRowsAround(Rows, N.Before->Offset, Size);
  }
  return Rows;
}

std::string ChangedBytes(const DsdtTableFacts &D) {
  const auto MarkOf = [&](size_t I, size_t) {
    if (I == kChecksumOffset) return ByteMark::Boxed;
    const bool Changed = I < D.BytesBefore.size() && I < D.BytesAfter.size() && D.BytesBefore[I] != D.BytesAfter[I];
    return Changed ? ByteMark::Marked : ByteMark::None;
  };
  return HexView({{"before", &D.BytesBefore}, {"after", &D.BytesAfter}}, RowsShown(D), MarkOf, "changed bytes in context");
}

std::string Spaced(const std::vector<uint8_t> &Bytes, size_t From, size_t To) {
  std::string Out;
  for (size_t I = From; I < To; I++) Out += (Out.empty() ? "" : " ") + Hex(Bytes[I], 2).substr(2);
  return Out;
}

// What a run of changed bytes is: the checksum, or the value of the name
// whose data object holds it.
std::string RunName(const DsdtTableFacts &D, size_t From) {
  if (From == kChecksumOffset) return "checksum";
  for (const DsdtNameFacts &N : D.Names) {
    if (N.Before && From > N.Before->Offset && From <= N.Before->Offset + 8) return N.Name + "'s value";
  }
  return "";
}

// Every run of changed bytes: where, before, after, and what it is.
std::string ChangeList(const DsdtTableFacts &D) {
  TableSpec T{"every changed byte, by run", {"offset", "bytes", "before", "after", ""}, {}, {}, ""};
  const size_t Size = std::min(D.BytesBefore.size(), D.BytesAfter.size());
  for (size_t I = 0; I < Size;) {
    if (D.BytesBefore[I] == D.BytesAfter[I]) {
      I++;
      continue;
    }
    size_t End = I + 1;
    while (End < Size && End != kChecksumOffset && I != kChecksumOffset && D.BytesBefore[End] != D.BytesAfter[End]) End++;
    T.Rows.push_back({{Hex(I), true}, {std::to_string(End - I), true}, {Spaced(D.BytesBefore, I, End), true},
                      {Spaced(D.BytesAfter, I, End), true}, {RunName(D, I)}});
    I = End;
  }
  return T.Rows.empty() ? Para("No byte of the table changed.") : Table(T);
}

std::string Summary(const DsdtTableFacts &D) {
  std::string Out = Para(D.Source + " at " + Hex(D.At.Value) + ", length " + Hex(D.Length) + ", " + std::to_string(D.BytesChanged) +
                         " byte(s) changed; checksum " + (D.ChecksumOkBefore ? "valid" : "NOT valid") + " before, " +
                         (D.ChecksumOkAfter ? "valid" : "NOT valid") + " after");
  if (D.Firmware) {
    Out += Para("from OVMF's DSDT at " + Hex(D.Firmware->At.Value) + ", length " + Hex(D.Firmware->Length) +
                (D.Firmware->InstalledIsItWithTheNames ? "" : " (the installed table differs from it with the names!)") +
                "; the scenario's copy " + (D.Firmware->ScenarioCopyMatches ? "matches it" : "differs from it"));
  }
  if (D.Note) Out += Para(*D.Note, "note");
  return Out;
}

std::string Warnings(const DsdtTableFacts &D) {
  std::vector<std::string> All = D.Warnings;
  if (D.PublishedWarnings) All.insert(All.end(), D.PublishedWarnings->begin(), D.PublishedWarnings->end());
  std::string Out;
  for (const std::string &W : All) Out += "<li>" + Escape(W) + "</li>";
  return Out.empty() ? "" : "<h3>Warnings</h3><ul>" + Out + "</ul>\n";
}

}  // namespace

std::string DsdtSection(const BootRecord &R) {
  const DsdtFacts *Facts = R.Dsdt.Get();
  if (Facts == nullptr) return NotShown("the DSDT", *R.Dsdt.WhyNot());
  if (!*Facts) return Para("The platform has no DSDT.");
  const DsdtTableFacts &D = **Facts;
  std::string Out = Summary(D) + NameTable(D) + Warnings(D) + "<h3>Changed bytes in context</h3>\n";
  if (D.BytesBefore.empty() || D.BytesAfter.empty()) return Out + Para("The engine did not read the table's bytes.", "note");
  return Out + ChangedBytes(D) + ChangeList(D);
}

}  // namespace report::html
