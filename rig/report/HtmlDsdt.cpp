// The DSDT: each window name before and after, and the changed bytes in
// context as a hex view (before and after line by line, a changed byte
// marked and underlined, the checksum byte boxed), each change listed in
// words as well.
#include <set>

#include "HtmlSections.h"
#include "HtmlText.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

constexpr size_t kRow = 16;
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
  const size_t LastRow = Size == 0 ? 0 : (Size - 1) / kRow;
  auto Around = [&](size_t Offset) {
    const size_t Row = Offset / kRow;
    for (size_t R = Row == 0 ? 0 : Row - 1; R <= std::min(Row + 1, LastRow); R++) Rows.insert(R);
  };
  for (size_t I = 0; I < Size; I++) {
    if (D.BytesBefore[I] != D.BytesAfter[I]) Around(I);
  }
  for (const DsdtNameFacts &N : D.Names) {
    if (N.Before) Around(N.Before->Offset);
  }
  return Rows;
}

std::string ByteCell(const std::vector<uint8_t> &Bytes, size_t I, bool Changed) {
  static const char kDigits[] = "0123456789ABCDEF";
  if (I >= Bytes.size()) return "  ";
  const std::string Hex2{kDigits[Bytes[I] >> 4], kDigits[Bytes[I] & 0xF]};
  if (I == kChecksumOffset) return "<mark class=\"checksum\" title=\"checksum\">" + Hex2 + "</mark>";
  return Changed ? "<mark>" + Hex2 + "</mark>" : Hex2;
}

std::string HexLine(const char *Label, const std::vector<uint8_t> &Bytes, const std::vector<uint8_t> &Other, size_t Row) {
  std::string Out = std::string(Label) + " " + Hex(Row * kRow, 8) + ": ";
  std::string Ascii;
  for (size_t I = Row * kRow; I < Row * kRow + kRow; I++) {
    const bool Changed = I < Bytes.size() && I < Other.size() && Bytes[I] != Other[I];
    Out += ByteCell(Bytes, I, Changed) + (I % kRow == 7 ? "  " : " ");
    if (I < Bytes.size()) Ascii += Bytes[I] >= 0x20 && Bytes[I] < 0x7F ? static_cast<char>(Bytes[I]) : '.';
  }
  return Out + " |" + Escape(Ascii) + "|\n";
}

std::string HexView(const DsdtTableFacts &D) {
  std::string Out = "<pre class=\"hex\" aria-label=\"changed bytes in context\">";
  size_t Previous = 0;
  bool First = true;
  for (const size_t Row : RowsShown(D)) {
    if (!First && Row != Previous + 1) Out += "        ...\n";
    Out += HexLine("before", D.BytesBefore, D.BytesAfter, Row) + HexLine("after ", D.BytesAfter, D.BytesBefore, Row);
    Previous = Row;
    First = false;
  }
  return Out + "</pre>\n";
}

std::string ChangeList(const DsdtTableFacts &D) {
  TableSpec T{"every changed byte", {"offset", "before", "after", ""}, {}, {}, ""};
  for (size_t I = 0; I < std::min(D.BytesBefore.size(), D.BytesAfter.size()); I++) {
    if (D.BytesBefore[I] == D.BytesAfter[I]) continue;
    T.Rows.push_back({{Hex(I), true}, {Hex(D.BytesBefore[I], 2), true}, {Hex(D.BytesAfter[I], 2), true},
                      {I == kChecksumOffset ? "checksum" : ""}});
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
  return Out + HexView(D) + ChangeList(D);
}

}  // namespace report::html
