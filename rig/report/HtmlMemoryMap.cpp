// The GCD memory map around the windows, before and after the boot, drawn to
// scale: the whole address width on a linear bar (where the neighbourhood
// and the windows lie in it), and the neighbourhood zoomed on an axis that
// breaks where the ranges differ by orders of magnitude. The same numbers
// follow in tables.
#include <algorithm>
#include <map>

#include "HtmlPage.h"
#include "HtmlSections.h"
#include "HtmlText.h"
#include "MapAxis.h"
#include "ReportNames.h"
#include "support/Hex.h"

namespace report::html {

namespace {

// All vertical positions are in drawing units and shared by the functions below, so moving one row
// means checking its neighbours.
constexpr double kMapLeft = 10, kMapWidth = 920;
constexpr double kWholeY = 24, kBarHeight = 16;
// The after row ends at 236 and kRulerY comes to 278; window names at 252 and the ruler bar at 264
// fit into the gap between them.
constexpr double kBeforeY = 116, kAfterY = 192, kRowHeight = 44, kRulerY = kAfterY + kRowHeight + 42;

using support::Hex;

// A window as the driver added it, with the name used in the figure, its description and the
// tables.
struct Window {
  uint64_t Base = 0, Length = 0;
  std::string Name;  // "window A"
};

// An exclusive end can be one past the largest 64-bit address: base 0xFFFFFFFFFFFFF000 plus 0x1000
// is 2 to the 64th, which Hex cannot take. Anything above UINT64_MAX prints as that one value.
std::string WideHex(Wide Value) {
  return Value > UINT64_MAX ? "0x10000000000000000" : Hex(static_cast<uint64_t>(Value));
}

// The exclusive end. The base is widened before the addition; adding first in 64 bits would wrap a
// range at the top of the address space round to zero.
Wide End(const DescriptorFacts &D) { return Wide(D.Base) + D.Length; }
// The last address of a range (its base when it is empty).
Wide Last(const DescriptorFacts &D) { return D.Length == 0 ? Wide(D.Base) : End(D) - 1; }

// The descriptors of every window's neighbourhood in one map, by base.
std::vector<DescriptorFacts> Union(const std::vector<GcdWindowFacts> &Windows, bool After) {
  // Neighbourhoods of close windows can hold the same descriptor. Keying by base drops the repeats
  // and sorts the result; emplace keeps the first one seen for a base, even if a later one has
  // another length.
  std::map<uint64_t, DescriptorFacts> ByBase;
  for (const GcdWindowFacts &W : Windows) {
    for (const DescriptorFacts &D : After ? W.After : W.Before) ByBase.emplace(D.Base, D);
  }
  std::vector<DescriptorFacts> Out;
  for (const auto &[Base, D] : ByBase) Out.push_back(D);
  return Out;
}

// Window A and B as the driver's window table names them (entry 0 and 1),
// else by their order in the GCD.
std::vector<Window> Windows(const BootRecord &R, const std::vector<GcdWindowFacts> &Gcd) {
  // Returns one entry per GCD window in the same order. The fallback name counts from 1, so an
  // unmatched first window is called window 1.
  std::vector<Window> Out;
  const std::vector<WindowTableFacts> *Tables = R.WindowTable.Get();
  for (size_t I = 0; I < Gcd.size(); I++) {
    std::string Name = "window " + std::to_string(I + 1);
    // The conditional yields a temporary vector, a copy or an empty one, that lives as long as the
    // loop; Live may point into it and must not be kept longer.
    for (const WindowTableFacts &T : Tables ? *Tables : std::vector<WindowTableFacts>{}) {
      const LiveWindowTable *Live = T.Table.Get();
      for (size_t E = 0; Live && E < Live->Entries.size() && E < 2; E++) {
        // Base and length must both match. The search does not stop at a hit, so a later load that
        // also matches decides the name.
        if (Live->Entries[E].Base == Gcd[I].Base && Live->Entries[E].Length == Gcd[I].Length) Name = E == 0 ? "window A" : "window B";
      }
    }
    Out.push_back({Gcd[I].Base, Gcd[I].Length, Name});
  }
  return Out;
}

// Returns the id of a fill pattern, which the callers put into a url reference. Types above 3
// share one pattern, and Legend must list the same five.
const char *FillOf(uint32_t Type) {
  switch (Type) {
    case 0: return fill::kNonExistent;
    case 1: return fill::kReserved;
    case 2: return fill::kSystemMemory;
    case 3: return fill::kMmio;
    default: return fill::kOther;
  }
}

// Takes the start of each piece and the end of the last, so 4 pieces give 5 ticks. The axis must
// have at least one piece, since back() is read.
std::vector<Wide> Bounds(const MapAxis &Axis) {
  std::vector<Wide> Out;
  for (const AxisPiece &P : Axis.Pieces()) Out.push_back(P.Base);
  Out.push_back(Axis.Pieces().back().End);
  return Out;
}

// The full description of a descriptor, used as hover text, since a narrow range has no room for a
// label.
std::string DescriptorWords(const DescriptorFacts &D) {
  return Hex(D.Base) + "-" + WideHex(Last(D)) + " (" + SizeText(D.Length) + "): " + GcdTypeName(D.Type) +
         ", attributes " + AttributeText(D.Attributes) + ", capabilities " + Hex(D.Capabilities) + ", owner " +
         OwnerText(D.By);
}

// Draws from the base to the exclusive end, so adjoining ranges meet without a gap. The data
// attributes carry the exact addresses, which the rounded coordinates cannot give back.
std::string RangeRect(const DescriptorFacts &D, const MapAxis &Axis, double Y, const char *Row) {
  const double X0 = Axis.X(D.Base), X1 = Axis.X(End(D));
  std::string Out = "<g><rect class=\"range\" data-row=\"" + std::string(Row) + "\" data-base=\"" + Hex(D.Base) +
                    "\" data-end=\"" + WideHex(End(D)) + "\" x=\"" + Num(X0) + "\" y=\"" + Num(Y) + "\" width=\"" +
                    Num(X1 - X0) + "\" height=\"" + Num(kRowHeight) + "\" fill=\"url(#" + FillOf(D.Type) + ")\"><title>" +
                    Escape(DescriptorWords(D)) + "</title></rect>";
  // A label goes in when the range is wider than 64 units; narrower ones rely on the hover text
  // and the table.
  if (X1 - X0 > 64) {
    const std::string Label = std::string(GcdTypeName(D.Type)) + " " + SizeText(D.Length);
    // The white stroke is painted under the letters, which keeps them readable on a patterned
    // fill.
    Out += SvgText((X0 + X1) / 2, Y + kRowHeight / 2 + 4, Label, "text-anchor=\"middle\" class=\"mono\" paint-order=\"stroke\" stroke=\"#fff\" stroke-width=\"3\"");
  }
  return Out + "</g>\n";
}

// A row of the zoomed map: each descriptor, and the stretches between
// neighbourhoods that the record does not cover, drawn empty.
std::string MapRow(const std::vector<DescriptorFacts> &List, const MapAxis &Axis, double Y, const char *Row) {
  std::string Out = SvgText(kMapLeft, Y - 9, std::string(Row) + " the boot", "font-weight=\"600\"");
  for (const AxisPiece &P : Axis.Pieces()) {
    // A stretch is covered when a single descriptor spans it from end to end. For a piece
    // 0x1000-0x3000, a descriptor 0x0-0x4000 covers it and one 0x2000-0x4000 does not.
    const bool Covered = std::any_of(List.begin(), List.end(), [&](const DescriptorFacts &D) { return D.Base <= P.Base && End(D) >= P.End; });
    if (!Covered) {
      Out += "<rect x=\"" + Num(P.X0) + "\" y=\"" + Num(Y) + "\" width=\"" + Num(P.X1 - P.X0) + "\" height=\"" +
             Num(kRowHeight) + "\" fill=\"none\" stroke=\"#888\" stroke-dasharray=\"3 3\"><title>" + Escape(WideHex(P.Base)) +
             "-" + Escape(WideHex(P.End - 1)) + ": not in the report</title></rect>\n";
      if (P.X1 - P.X0 > 90) Out += SvgText((P.X0 + P.X1) / 2, Y + kRowHeight / 2 + 4, "not in the report", "text-anchor=\"middle\" class=\"note\"");
    }
  }
  // Later SVG elements paint over earlier ones, so the descriptors go last and lie on top of any
  // dashed box.
  for (const DescriptorFacts &D : List) Out += RangeRect(D, Axis, Y, Row);
  return Out;
}

// Outlines each window in both rows at the same x, so the eye can compare what was there before
// with what is there after. The name is written once, under the after row.
std::string WindowRects(const std::vector<Window> &Ws, const MapAxis &Axis) {
  std::string Out;
  for (const Window &W : Ws) {
    const double X0 = Axis.X(W.Base), X1 = Axis.X(Wide(W.Base) + W.Length);
    for (const auto &[Y, Row] : {std::pair{kBeforeY, "before"}, std::pair{kAfterY, "after"}}) {
      // The outline starts 3 units above the row and is 6 units taller, so it sticks out evenly on
      // both sides and stays visible around a range of the same width.
      Out += "<rect class=\"window\" data-row=\"" + std::string(Row) + "\" data-name=\"" + Escape(W.Name) + "\" data-base=\"" +
             Hex(W.Base) + "\" data-length=\"" + Hex(W.Length) + "\" x=\"" + Num(X0) + "\" y=\"" + Num(Y - 3) + "\" width=\"" +
             Num(X1 - X0) + "\" height=\"" + Num(kRowHeight + 6) + "\"" +
             (std::string(Row) == "before" ? " stroke-dasharray=\"6 3\"" : "") + "><title>" + Escape(W.Name) + " " +
             Hex(W.Base) + " +" + Hex(W.Length) + " (" + SizeText(W.Length) + ")</title></rect>\n";
    }
    Out += SvgText((X0 + X1) / 2, kAfterY + kRowHeight + 16, W.Name, "text-anchor=\"middle\" font-weight=\"700\"");
  }
  return Out;
}

// The axis itself as a ruler under the map, one segment per stretch drawn
// linearly (alternately filled, so that a break shows), its size written in
// it where it fits; then each boundary's address, slanted so that close ones
// stay apart.
std::string Ruler(const MapAxis &Axis) {
  std::string Out;
  for (size_t I = 0; I < Axis.Pieces().size(); I++) {
    const AxisPiece &P = Axis.Pieces()[I];
    Out += "<rect class=\"axis-piece\" data-base=\"" + WideHex(P.Base) + "\" data-end=\"" + WideHex(P.End) + "\" x=\"" + Num(P.X0) +
           "\" y=\"" + Num(kRulerY - 14) + "\" width=\"" + Num(P.X1 - P.X0) + "\" height=\"5\" fill=\"" + (I % 2 ? "#fff" : "#000") +
           "\" stroke=\"#000\" stroke-width=\".5\"><title>" + WideHex(P.Base) + "-" + WideHex(P.End - 1) + ": " + SizeText(P.End - P.Base) +
           "</title></rect>";
  }
  // One dotted line per piece start, from the top of the before row down to the ruler, ties an
  // address to both rows. The end of the last piece gets a tick label but no line.
  for (const AxisPiece &P : Axis.Pieces()) {
    const double X = P.X0;
    Out += "<line x1=\"" + Num(X) + "\" y1=\"" + Num(kBeforeY) + "\" x2=\"" + Num(X) + "\" y2=\"" + Num(kRulerY - 4) +
           "\" stroke=\"#000\" stroke-width=\".5\" stroke-dasharray=\"1 2\"/>";
  }
  for (const Wide B : Bounds(Axis)) {
    const double X = Axis.X(B);
    // The rotation is about the label's own anchor point, so the start of the text stays at the
    // boundary it names while the rest runs down to the right.
    Out += SvgText(X, kRulerY + 4, WideHex(B), "class=\"mono tick\" data-address=\"" + WideHex(B) + "\" transform=\"rotate(45 " + Num(X) + " " + Num(kRulerY + 4) + ")\"");
  }
  return Out + "\n";
}

// The whole address width, linear: where the neighbourhood and each window lie.
std::string WholeWidth(const std::vector<Window> &Ws, Wide Low, Wide High, Wide Top) {
  // Uses a second axis from 0 to Top with the same left edge and width as the zoomed map, so the
  // two drawings span the same columns.
  const MapAxis Whole = *MapAxis::Fit({0, Top}, kMapLeft, kMapWidth);
  std::string Out = SvgText(kMapLeft, kWholeY - 6, "the whole " + std::to_string(Log2(Top)) + "-bit address width, to scale", "font-weight=\"600\"");
  Out += "<rect class=\"whole-width\" x=\"" + Num(kMapLeft) + "\" y=\"" + Num(kWholeY) + "\" width=\"" + Num(kMapWidth) + "\" height=\"" +
         Num(kBarHeight) + "\" fill=\"none\" stroke=\"#000\"/>";
  // A neighbourhood of 1 GiB in a 48-bit width would be about 0.004 units wide; the minimum of 2
  // keeps it visible. The zoom lines below start from these same two points.
  const double L = Whole.X(Low), H = std::max(Whole.X(High), Whole.X(Low) + 2);
  Out += "<rect x=\"" + Num(L) + "\" y=\"" + Num(kWholeY) + "\" width=\"" + Num(H - L) + "\" height=\"" + Num(kBarHeight) +
         "\" fill=\"url(#" + fill::kChanged + ")\"><title>the part drawn below: " + WideHex(Low) + "-" + WideHex(High - 1) + "</title></rect>";
  for (const Window &W : Ws) {
    // The width may come out near zero here; the stroke of 2 units still leaves a visible mark at
    // the window's place.
    Out += "<rect class=\"window-whole\" data-base=\"" + Hex(W.Base) + "\" data-top=\"" + WideHex(Top) + "\" x=\"" +
           Num(Whole.X(W.Base)) + "\" y=\"" + Num(kWholeY - 3) + "\" width=\"" +
           Num(std::max(Whole.X(Wide(W.Base) + W.Length) - Whole.X(W.Base), 0.0)) + "\" height=\"" + Num(kBarHeight + 6) +
           "\" fill=\"#000\" stroke=\"#000\" stroke-width=\"2\"><title>" + Escape(W.Name) + " at " + Hex(W.Base) + "</title></rect>";
  }
  Out += SvgText(kMapLeft, kWholeY + kBarHeight + 13, "0", "class=\"mono\"");
  Out += SvgText(kMapLeft + kMapWidth, kWholeY + kBarHeight + 13, WideHex(Top), "class=\"mono\" text-anchor=\"end\"");
  // The zoom: from the neighbourhood on the bar to the map below.
  Out += "<path d=\"M" + Num(L) + " " + Num(kWholeY + kBarHeight) + " L" + Num(kMapLeft) + " " + Num(kBeforeY - 18) + " M" +
         Num(H) + " " + Num(kWholeY + kBarHeight) + " L" + Num(kMapLeft + kMapWidth) + " " + Num(kBeforeY - 18) +
         "\" stroke=\"#000\" stroke-width=\".6\" fill=\"none\"/>\n";
  return Out;
}

// The swatches use the same pattern ids as the map, so they show their fill when placed in a page
// that defines those patterns.
std::string Legend() {
  std::string Out = "<p class=\"legend\">";
  const std::pair<const char *, const char *> Items[] = {{fill::kNonExistent, "nonexistent"}, {fill::kReserved, "reserved"},
                                                         {fill::kSystemMemory, "system_memory"}, {fill::kMmio, "mmio"},
                                                         {fill::kOther, "other types"}};
  for (const auto &[Fill, Name] : Items) {
    Out += "<span><svg viewBox=\"0 0 22 10\" aria-hidden=\"true\"><rect width=\"22\" height=\"10\" fill=\"url(#" + std::string(Fill) +
           ")\"/></svg> " + Name + "</span>";
  }
  return Out + "<span><svg viewBox=\"0 0 22 10\" aria-hidden=\"true\"><rect x=\"1.5\" y=\"1.5\" width=\"19\" height=\"7\" fill=\"none\" stroke=\"#000\" stroke-width=\"3\"/></svg> a window (dashed: where it lands, before)</span></p>\n";
}

// Lists one map in the order given, with the window's name in the last column where a descriptor
// is exactly that window.
std::string DescriptorTable(const std::vector<DescriptorFacts> &List, const std::vector<Window> &Ws, const char *When) {
  TableSpec T{std::string("GCD memory descriptors ") + When + " the boot", {"base", "last", "length", "type", "attributes", "capabilities", "owner", ""}, {}, {}, ""};
  for (const DescriptorFacts &D : List) {
    std::string Which;
    for (const Window &W : Ws) {
      // Both base and length must be equal. A window that lies inside a larger descriptor, as it
      // may before the boot, gets no name and leaves that row unmarked.
      if (W.Base == D.Base && W.Length == D.Length) Which = W.Name;
    }
    T.Rows.push_back({{Hex(D.Base), true}, {WideHex(Last(D)), true}, {Hex(D.Length) + " (" + SizeText(D.Length) + ")", true},
                      {GcdTypeName(D.Type)}, {Hex(D.Attributes) + " " + AttributeText(D.Attributes)},
                      {Hex(D.Capabilities), true}, {OwnerText(D.By)}, {Which}});
    // Pushed once per row, in step with Rows, since the flags belong to the rows by position.
    T.Marked.push_back(!Which.empty());
  }
  return Table(T);
}

// Gathers the edges of both maps and of the windows for a single axis, which gives an address the
// same x before and after the boot. Ends are exclusive, and the list is neither sorted nor freed
// of duplicates here.
std::vector<Wide> Boundaries(const std::vector<DescriptorFacts> &Before, const std::vector<DescriptorFacts> &After,
                             const std::vector<Window> &Ws) {
  std::vector<Wide> Out;
  for (const auto *List : {&Before, &After}) {
    for (const DescriptorFacts &D : *List) {
      Out.push_back(D.Base);
      Out.push_back(End(D));
    }
  }
  for (const Window &W : Ws) {
    Out.push_back(W.Base);
    Out.push_back(Wide(W.Base) + W.Length);
  }
  return Out;
}

std::string MapFigure(const std::vector<DescriptorFacts> &Before, const std::vector<DescriptorFacts> &After,
                      const std::vector<Window> &Ws) {
  // This local hides the function Bounds for the rest of the body; Ruler, which is outside, still
  // calls the function.
  const std::vector<Wide> Bounds = Boundaries(Before, After, Ws);
  const std::optional<MapAxis> Axis = MapAxis::Fit(Bounds, kMapLeft, kMapWidth);
  // Must come before the axis is read: the lines below dereference it and take its first and last
  // piece.
  if (!Axis) return Para("the record holds no descriptor around the windows", "note");
  const Wide Low = Axis->Pieces().front().Base, High = Axis->Pieces().back().End;
  // The top of the address width is derived from High, the end of the neighbourhood, and sets the
  // scale of the upper bar as well as the bit count in the description.
  const Wide Top = AddressWidthTop(High);
  Drawing D{1000, kRulerY + 100, "gcd-map", "GCD memory map around the windows", "", "", ""};
  for (const Window &W : Ws) {
    D.Description += W.Name + " " + Hex(W.Base) + " +" + Hex(W.Length) + " (" + SizeText(W.Length) + "). ";
  }
  D.Description += "Neighbourhood " + WideHex(Low) + "-" + WideHex(High - 1) + " of a " + std::to_string(Log2(Top)) + "-bit address width.";
  // The order is the paint order. Window outlines follow both rows so that the ranges do not cover
  // them; the style sheet gives them no fill, so the ranges show through.
  D.Body = WholeWidth(Ws, Low, High, Top) + MapRow(Before, *Axis, kBeforeY, "before") + MapRow(After, *Axis, kAfterY, "after") +
           WindowRects(Ws, *Axis) + Ruler(*Axis);
  // The caption follows the kind of axis Fit chose, because on a broken axis widths may not be
  // compared between ranges.
  D.Caption = Axis->Kind() == AxisKind::Linear
                  ? "Top: the whole address width, linear. Below: the descriptors around the windows on a linear axis."
                  : "Top: the whole address width, linear. Below: the descriptors around the windows on a broken axis: each "
                    "range is drawn linearly within itself, its width growing with the logarithm of its size (sizes in the "
                    "ranges and the tables), the ruler under the map alternating at each break. Hover a range for its "
                    "type, attributes and owner.";
  return Figure(D);
}

}  // namespace

// Separates a map that could not be recorded, which is reported with its reason, from a recorded
// one without windows. Past these two checks there is at least one window to name and draw.
std::string MemoryMapSection(const BootRecord &R) {
  const std::vector<GcdWindowFacts> *Gcd = R.GcdWindows.Get();
  if (Gcd == nullptr) return NotShown("the GCD memory map", *R.GcdWindows.WhyNot());
  if (Gcd->empty()) return Para("The driver added no memory space: no window reached the GCD.");
  const std::vector<Window> Ws = Windows(R, *Gcd);
  // Both lists are built once and shared by the figure and the tables, so the drawing and the
  // numbers cannot disagree.
  const std::vector<DescriptorFacts> Before = Union(*Gcd, false), After = Union(*Gcd, true);
  std::string Out = Legend() + MapFigure(Before, After, Ws);
  for (const Window &W : Ws) Out += Para(W.Name + ": " + Hex(W.Base) + " +" + Hex(W.Length) + " (" + SizeText(W.Length) + ")");
  return Out + DescriptorTable(Before, Ws, "before") + DescriptorTable(After, Ws, "after");
}

}  // namespace report::html
