/*
 * Builds a text hex dump in which the versions of the same bytes stand line under line, row by
 * row, so that a change shows in the column where it lies. A caller collects row indexes with
 * AddRowsAround, then hands the set to HexView, which has HexLine and ByteCell build a line per
 * version for each row.
 */
#include "HtmlHex.h"

#include "HtmlText.h"
#include "support/Hex.h"

namespace report::html {

namespace {

std::string ByteCell(const std::vector<uint8_t> &Bytes, size_t I, ByteMark Mark) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Two blanks keep the columns and the text beside them aligned when a version is shorter than
  // another or ends inside the row.
  if (I >= Bytes.size()) return "  ";
  const std::string Hex2{kDigits[Bytes[I] >> 4], kDigits[Bytes[I] & 0xF]};
  switch (Mark) {
    case ByteMark::Boxed: return "<mark class=\"checksum\">" + Hex2 + "</mark>";
    case ByteMark::Marked: return "<mark>" + Hex2 + "</mark>";
    case ByteMark::None: break;
  }
  return Hex2;
}

std::string HexLine(const HexVersion &V, size_t Index, size_t Width, size_t Row,
                    const std::function<ByteMark(size_t, size_t)> &MarkOf) {
  std::string Label = V.Label;
  Label.resize(Width, ' ');
  std::string Out = Escape(Label) + " " + support::Hex(Row * kHexRow, 8) + ": ";
  std::string Ascii;
  for (size_t I = Row * kHexRow; I < (Row + 1) * kHexRow; I++) {
    Out += ByteCell(*V.Bytes, I, MarkOf(I, Index)) + (I % kHexRow == 7 ? "  " : " ");
    if (I < V.Bytes->size()) Ascii += (*V.Bytes)[I] >= 0x20 && (*V.Bytes)[I] < 0x7F ? static_cast<char>((*V.Bytes)[I]) : '.';
  }
  return Out + " |" + Escape(Ascii) + "|\n";
}

}  // namespace

std::string HexView(const std::vector<HexVersion> &Versions, const std::set<size_t> &Rows,
                    const std::function<ByteMark(size_t, size_t)> &MarkOf, const std::string &Label) {
  size_t Width = 0;
  for (const HexVersion &V : Versions) Width = std::max(Width, V.Label.size());
  std::string Out = "<pre class=\"hex\" aria-label=\"" + Escape(Label) + "\">";
  std::optional<size_t> Previous;
  for (const size_t Row : Rows) {
    // The set iterates in ascending order, so rows 3, 4 and 9 get one ellipsis line, between 4 and
    // 9.
    if (Previous && Row != *Previous + 1) Out += std::string(Width, ' ') + " ...\n";
    for (size_t V = 0; V < Versions.size(); V++) Out += HexLine(Versions[V], V, Width, Row, MarkOf);
    Previous = Row;
  }
  return Out + "</pre>\n";
}

void AddRowsAround(std::set<size_t> &Rows, size_t Offset, size_t Size) {
  if (Size == 0) return;
  const size_t Row = Offset / kHexRow, Last = (Size - 1) / kHexRow;
  // With Offset 0x25 and Size 0x28, Row and Last are both 2: rows 1 and 2 are inserted and row 3
  // is cut off.
  for (size_t R = Row == 0 ? 0 : Row - 1; R <= std::min(Row + 1, Last); R++) Rows.insert(R);
}

}  // namespace report::html
