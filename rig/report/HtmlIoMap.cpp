// The I/O space the driver took: its window table's I/O entries (Attributes
// all ones) on the 64 KiB port range, to scale, and the GCD I/O calls of the
// trace with their status.
#include "HtmlPage.h"
#include "HtmlSections.h"
#include "HtmlText.h"
#include "MapAxis.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

constexpr uint64_t kIoTop = 0x10000;
constexpr uint64_t kIoEntry = ~0ull;

// One I/O entry, with the driver load and the index in that load's table that it came from, so
// that figure and table can name it.
struct IoRange {
  size_t Load = 0, Entry = 0;
  uint64_t Base = 0, Length = 0;
};

// Read: whether any load's table was read at all.
std::vector<IoRange> IoEntries(const std::vector<WindowTableFacts> &Tables, bool &Read) {
  std::vector<IoRange> Out;
  Read = false;
  for (const WindowTableFacts &T : Tables) {
    const LiveWindowTable *Live = T.Table.Get();
    Read = Read || Live != nullptr;
    // An entry must lie within both the stored entries and the table's own Count; slots past Count
    // are skipped even if their attributes are all ones. A load whose table was not read adds
    // nothing.
    for (size_t E = 0; Live && E < Live->Entries.size() && E < Live->Count; E++) {
      if (Live->Entries[E].Attributes == kIoEntry) Out.push_back({T.Load, E, Live->Entries[E].Base, Live->Entries[E].Length});
    }
  }
  return Out;
}

std::string IoFigure(const std::vector<IoRange> &Ranges) {
  // The axis gets the same left edge and width as the bar drawn below, so ports and bar line up.
  const MapAxis Axis = *MapAxis::Fit({0, kIoTop}, 10, 980);
  Drawing D{1000, 70, "io-map", "I/O space the driver's window table takes", "", "", ""};
  D.Body = "<rect x=\"10\" y=\"10\" width=\"980\" height=\"24\" fill=\"url(#fill-nonexistent)\" stroke=\"#000\"/>";
  for (const IoRange &I : Ranges) {
    // On this scale 8 ports are about 0.12 units wide, too thin to see, hence the minimum of 2.
    // The sum is made in Wide so that it cannot wrap at 64 bits.
    const double X0 = Axis.X(I.Base), X1 = std::max(Axis.X(Wide(I.Base) + I.Length), X0 + 2);
    const std::string Words = "load " + std::to_string(I.Load) + " entry " + std::to_string(I.Entry) + ": ports " + Hex(I.Base) +
                              " +" + Hex(I.Length);
    D.Description += Words + ". ";
    D.Body += "<rect class=\"io-window\" data-base=\"" + Hex(I.Base) + "\" x=\"" + Num(X0) + "\" y=\"7\" width=\"" + Num(X1 - X0) +
              "\" height=\"30\" fill=\"url(#fill-mmio)\" stroke=\"#000\" stroke-width=\"3\"><title>" + Escape(Words) + "</title></rect>";
  }
  D.Body += SvgText(10, 52, "0x0", "class=\"mono\"") + SvgText(990, 52, "0x10000", "class=\"mono\" text-anchor=\"end\"");
  D.Caption = "The 64 KiB I/O space, linear, with the driver's I/O entries (thick outline; at least 2 units wide).";
  return Figure(D);
}

// Gives an empty string, not a note, when there is no trace or no matching call, so the section
// can append it in each of its outcomes.
std::string IoCalls(const BootRecord &R) {
  const TraceFacts *Trace = R.Trace.Get();
  if (Trace == nullptr || !*Trace) return "";
  TableSpec T{"GCD I/O space calls", {"#", "call", "arguments", "result"}, {}, {}, ""};
  for (const TraceCallFacts &C : **Trace) {
    // Matches by substring, so any call with IoSpace in its name is listed, whatever the
    // operation.
    if (C.Call.find("IoSpace") == std::string::npos) continue;
    std::string Args;
    for (const TraceArgument &A : C.Arguments) Args += (Args.empty() ? "" : ", ") + Hex(A.Value);
    T.Rows.push_back({{std::to_string(C.Sequence), true}, {C.Call}, {Args}, {TraceResultText(C.Result)}});
  }
  return T.Rows.empty() ? "" : Table(T);
}

}  // namespace

// Keeps three outcomes apart before it draws: no window table fact, tables present but none read,
// and tables read without an I/O entry. The claim that no I/O space was touched is made only after
// at least one table was read.
std::string IoMapSection(const BootRecord &R) {
  if (R.WindowTable.Get() == nullptr) return NotShown("the driver's I/O entries", *R.WindowTable.WhyNot()) + IoCalls(R);
  bool Read = false;
  const std::vector<IoRange> Ranges = IoEntries(*R.WindowTable.Get(), Read);
  if (!Read) return Para("The driver's window table was not read on this engine: its I/O entries are not known.", "note") + IoCalls(R);
  if (Ranges.empty()) return Para("The driver touched no I/O space: its window table holds no I/O entry.") + IoCalls(R);
  TableSpec T{"I/O entries of the window table", {"load", "entry", "base", "last", "length"}, {}, {}, ""};
  for (const IoRange &I : Ranges) {
    // The last port is inclusive: base 0x3F8 with length 8 ends at 0x3FF.
    T.Rows.push_back({{std::to_string(I.Load), true}, {std::to_string(I.Entry), true}, {Hex(I.Base), true},
                      {Hex(I.Base + I.Length - 1), true}, {Hex(I.Length), true}});
  }
  return IoFigure(Ranges) + Table(T) + IoCalls(R);
}

}  // namespace report::html
