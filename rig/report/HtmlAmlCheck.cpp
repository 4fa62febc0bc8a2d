/*
 * Builds the page about one DSDT file as strings of HTML from an AmlCheckFacts it only reads.
 * RenderAmlCheckHtml counts the warnings, then joins the header table, the scale drawing, the name
 * table, the byte view and the warning list into three page sections. In the name table, the
 * drawing and the byte view, a name's Found flag decides whether its offset is used.
 */
#include "HtmlAmlCheck.h"

#include "HtmlBuild.h"
#include "HtmlHex.h"
#include "HtmlPage.h"
#include "HtmlText.h"
#include "MapAxis.h"
#include "dxesim/AmlFile.h"
#include "support/Hex.h"

namespace report {

namespace {

using namespace html;
using support::Hex;

// Adds up the same two sources that Warnings lists, so the number in the summary equals the number
// of list items; a new source of warnings must go into both.
size_t WarningCount(const AmlCheckFacts &C) {
  size_t N = C.TableWarnings.size();
  for (const dxesim::NameInspection &I : C.Names) N += I.Warnings.size();
  return N;
}

std::string Header(const AmlCheckFacts &C) {
  TableSpec T{"the table's header", {"signature", "OEM id", "OEM table id", "Length", "file size", "checksum"}, {}, {}, ""};
  // Length and the size of Bytes get a cell each, so a file longer or shorter than its table shows
  // here.
  T.Rows.push_back({{C.Signature}, {C.OemId}, {C.OemTableId}, {Hex(C.Length) + " (" + std::to_string(C.Length) + " bytes)", true},
                    {Hex(C.Bytes.size()), true},
                    {std::string(C.ChecksumOkBefore ? "valid" : "NOT valid") + " now, " + (C.ChecksumOkAfter ? "valid" : "NOT valid") +
                     " after a boot's patches with 32-bit window values"}});
  return Table(T);
}

std::string NameTable(const AmlCheckFacts &C) {
  TableSpec T{"each name as the driver's patcher sees it",
              {"name", "declaration", "data object at", "encoding", "holds", "largest value", "a 32-bit window value", "later declarations"}, {}, {}, ""};
  for (const dxesim::NameInspection &N : C.Names) {
    std::string Later;
    for (const uint64_t O : N.LaterDeclarations) Later += (Later.empty() ? "" : ", ") + Hex(O);
    // The row still fills all eight columns, with dashes for what only an accepted declaration
    // has, and still lists the later declarations.
    if (!N.Found) {
      T.Rows.push_back({{N.Name}, {"not found"}, {"-"}, {"-"}, {"-"}, {"-"}, {"not written (EFI_NOT_FOUND)"}, {Later}});
    } else {
      T.Rows.push_back({{N.Name}, {"accepted"}, {Hex(N.DataObjectOffset), true}, {N.Encoding}, {N.Value ? Hex(*N.Value) : "?", true},
                        {N.Integer ? Hex(N.MaxValue) : "-", true}, {dxesim::WindowValueOutcome(N)}, {Later}});
    }
    // Pushed once for each row, found or not, because Table matches Marked to Rows by index.
    T.Marked.push_back(!N.Warnings.empty());
  }
  return Table(T);
}

// The table from its first byte to Length, with each accepted data object.
std::string TableFigure(const AmlCheckFacts &C) {
  // Offsets 0 to Length map onto x 10 to 990, a margin of 10 on each side; the 990 used below is
  // this right end.
  const MapAxis Axis = *MapAxis::Fit({0, C.Length}, 10, 980);
  Drawing D{1000, 84, "aml-names", "Where the names lie in the table", "", "", ""};
  D.Body = "<rect x=\"10\" y=\"20\" width=\"" + Num(Axis.X(dxesim::kAcpiHeaderSize) - 10) + "\" height=\"20\" fill=\"url(#fill-reserved)\" stroke=\"#000\"><title>header, 36 bytes</title></rect>";
  D.Body += "<rect x=\"" + Num(Axis.X(dxesim::kAcpiHeaderSize)) + "\" y=\"20\" width=\"" + Num(990 - Axis.X(dxesim::kAcpiHeaderSize)) +
            "\" height=\"20\" fill=\"url(#fill-nonexistent)\" stroke=\"#000\"/>";
  size_t Index = 0;
  for (const dxesim::NameInspection &N : C.Names) {
    if (!N.Found) continue;
    const double X = Axis.X(N.DataObjectOffset);
    // Index counts just the names drawn, so labels alternate between two baselines and neighbours
    // in the list do not share one: 56, 68, then 56 again.
    const double Y = 56 + 12 * double(Index++ % 2);
    // Right of x 850 the label is anchored at its end and runs leftwards, away from the drawing's
    // right edge.
    D.Body += "<line class=\"name-mark\" data-offset=\"" + Hex(N.DataObjectOffset) + "\" x1=\"" + Num(X) + "\" y1=\"14\" x2=\"" + Num(X) +
              "\" y2=\"" + Num(Y - 10) + "\" stroke=\"#000\" stroke-width=\"2\"/>" +
              SvgText(X > 850 ? X - 2 : X + 2, Y, N.Name + " " + Hex(N.DataObjectOffset), X > 850 ? "class=\"mono\" text-anchor=\"end\"" : "class=\"mono\"");
    D.Description += N.Name + " data object at " + Hex(N.DataObjectOffset) + ". ";
  }
  D.Body += SvgText(10, 13, "0x0", "class=\"mono\"") + SvgText(990, 13, Hex(C.Length), "class=\"mono\" text-anchor=\"end\"");
  D.Caption = "The table to scale: its header (hatched) and where each accepted declaration's data object lies.";
  return Figure(D);
}

std::string Declarations(const AmlCheckFacts &C) {
  // A set, so names that lie close together share their rows instead of repeating them.
  std::set<size_t> Rows;
  for (const dxesim::NameInspection &N : C.Names) {
    if (N.Found) AddRowsAround(Rows, N.DataObjectOffset, C.Length);
  }
  if (Rows.empty()) return "";
  const auto MarkOf = [&](size_t I, size_t) {
    for (const dxesim::NameInspection &N : C.Names) {
      // Both ends count: the encoding byte at the offset and the ValueBits / 8 bytes after it. A
      // 32-bit value at 0x100 marks 0x100 to 0x104, five bytes.
      if (N.Found && I >= N.DataObjectOffset && I <= N.DataObjectOffset + N.ValueBits / 8) return ByteMark::Marked;
    }
    return ByteMark::None;
  };
  return "<h3>The declarations' bytes</h3>\n" + HexView({{"table", &C.Bytes}}, Rows, MarkOf, "the declarations' bytes") +
         Para("Marked: each accepted data object, its encoding byte and the value bytes a boot rewrites.", "note");
}

std::string Warnings(const AmlCheckFacts &C) {
  std::string Out;
  for (const std::string &W : C.TableWarnings) Out += "<li>" + Escape(W) + "</li>";
  for (const dxesim::NameInspection &N : C.Names) {
    for (const std::string &W : N.Warnings) Out += "<li>" + Escape(W) + "</li>";
  }
  return Out.empty() ? Para("No warnings.") : "<ul>" + Out + "</ul>\n";
}

}  // namespace

std::string RenderAmlCheckHtml(const AmlCheckFacts &C) {
  const size_t Count = WarningCount(C);
  const std::string Summary = C.File + ": " + C.Signature + " \"" + C.OemId + "\" \"" + C.OemTableId + "\", " +
                              (Count == 0 ? std::string("no warnings") : std::to_string(Count) + " warning(s)");
  return Page("DSDT check: " + C.File, Summary, Count != 0,
              {{"table", "The table", Header(C) + TableFigure(C)},
               {"names", "The names and what a boot will do", NameTable(C) + Declarations(C)},
               {"warnings", "Warnings", Warnings(C)}});
}

}  // namespace report
