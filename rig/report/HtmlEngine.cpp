// On real firmware: the engine part (what ran, what the engine could not take
// or show) and what the operating system booted after the driver saw.
#include <cstdio>

#include "HtmlSections.h"
#include "HtmlText.h"
#include "support/Hex.h"

namespace report::html {

namespace {

using support::Hex;

// An empty list gives no markup at all, so callers can append the result without a test unless
// they add a heading.
std::string List(const std::vector<std::string> &Items, std::string_view Class = "") {
  if (Items.empty()) return "";
  std::string Out = Class.empty() ? "<ul>" : "<ul class=\"" + Escape(Class) + "\">";
  for (const std::string &I : Items) Out += "<li>" + Escape(I) + "</li>";
  return Out + "</ul>\n";
}

// Newlines go between the lines only, with none at the end. Nothing is escaped here: the table
// cells and the pre block that take the result escape it.
std::string Lines(const std::vector<std::string> &L) {
  std::string Out;
  for (const std::string &Line : L) Out += (Out.empty() ? "" : "\n") + Line;
  return Out;
}

// Serves both the reserved and the unreserved windows, so the two tables have the same columns.
// Without windows the table is left out, caption included.
std::string WindowTable(const std::string &Caption, const std::vector<OsWindowFacts> &Ws) {
  if (Ws.empty()) return "";
  TableSpec T{Caption, {"base", "length", "reserved by", "in the runtime MMIO map", "memory map", "e820", "/proc/iomem", "root bus"}, {}, {}, ""};
  for (const OsWindowFacts &W : Ws) {
    // The runtime map cell has three states: yes, NO, and a dash when the fact is absent, so that
    // unknown is not read as a no.
    T.Rows.push_back({{Hex(W.Base), true}, {Hex(W.Length), true}, {W.Source.value_or("-")},
                      {W.InRuntimeMmio ? (*W.InRuntimeMmio ? "yes" : "NO") : "-"}, {Lines(W.MemoryMap)}, {Lines(W.E820)},
                      {Lines(W.Iomem)}, {Lines(W.RootBus)}});
  }
  return Table(T);
}

// A plain string in the variant is the reason the table could not be read. The comparison with the
// firmware's table is optional too, and when it was not made the sentence ends after the checksum.
std::string DsdtWords(const std::variant<std::string, OsDsdtTable> &D) {
  if (const std::string *Why = std::get_if<std::string>(&D)) return "the OS's DSDT could not be read: " + *Why;
  const OsDsdtTable &T = std::get<OsDsdtTable>(D);
  return "the OS's DSDT: length " + Hex(T.Length) + ", checksum " + (T.ChecksumValid ? "valid" : "NOT valid") +
         (T.IdenticalToPublished ? (*T.IdenticalToPublished ? ", identical to the table the firmware handed over"
                                                            : ", DIFFERENT from the table the firmware handed over")
                                 : "");
}

std::string SeenSection(const OsSeenFacts &S) {
  std::string Out = Para("kernel " + S.Kernel + (S.ReportComplete ? "" : " (its report is INCOMPLETE)")) + Para(DsdtWords(S.Dsdt));
  if (S.ChecksumWarning) Out += Para(*S.ChecksumWarning, "bad-text");
  TableSpec N{"the window names: published by the firmware and as the OS evaluates them", {"name", "published", "OS", ""}, {}, {}, ""};
  for (const OsNameFacts &Name : S.Names) {
    // A value missing on either side shows as a dash. The verdict is taken from Agree and not
    // worked out again from the two values.
    N.Rows.push_back({{Name.Name}, {Name.Published ? Hex(*Name.Published) : "-", true}, {Name.Os ? Hex(*Name.Os) : "-", true},
                      {Name.Agree ? "agree" : "DISAGREE"}});
    N.Marked.push_back(!Name.Agree);
  }
  Out += Table(N) + Para(S.Evaluation);
  Out += WindowTable("windows reserved", S.ReservedWindows) + WindowTable("published windows not reserved", S.PublishedWindowsNotReserved);
  // The lines are joined first and escaped as one text; the pre element keeps their line breaks.
  if (!S.KernelAcpiLines.empty()) Out += "<h3>The kernel's ACPI lines</h3><pre>" + Escape(Lines(S.KernelAcpiLines)) + "</pre>\n";
  if (!S.Disagreements.empty()) Out += "<h3>Disagreements</h3>" + List(S.Disagreements, "bad-text");
  if (!S.ReportProblems.empty()) Out += "<h3>Problems of the OS's report</h3>" + List(S.ReportProblems);
  return Out;
}

std::string Seconds(double S) {
  char Text[32];
  std::snprintf(Text, sizeof Text, "%.1f", S);
  return Text;
}

}  // namespace

// Needs the whole record besides the engine's own facts because the sections left unfilled are
// listed in R.NotFilled.
std::string EngineSection(const RealFirmwareFacts &E, const BootRecord &R) {
  std::string Out = Para("firmware " + E.Firmware + ", " + Seconds(E.WallSeconds) + " s of QEMU, " +
                         std::to_string(E.ProcessorStopsServed) + " processor instructions supplied through the gdb stub" +
                         (E.HarnessFinished ? "" : "; the harness did not finish"));
  Out += Para("the machine " + MachineStartText(E.MachineStart));
  if (E.HarnessError) Out += Para("the harness gave up: " + *E.HarnessError, "bad-text");
  if (E.TimedOut) Out += Para("the boot TIMED OUT and QEMU was ended", "bad-text");
  Out += List(E.FirmwareFacts);
  // One table takes two kinds of gap, told apart by the first column: report sections that were
  // not shown, and scenario parts the engine did not take. With neither, no table is written.
  TableSpec Gaps{"what the engine did not show or take", {"kind", "part", "reason"}, {}, {}, ""};
  for (const NotFilledFacts &N : R.NotFilled) Gaps.Rows.push_back({{"not shown"}, {N.Section}, {N.Reason}});
  for (const NotTakenFacts &N : E.NotTaken) Gaps.Rows.push_back({{"scenario part not taken"}, {N.Part}, {N.Reason}});
  if (!Gaps.Rows.empty()) Out += Table(Gaps);
  if (!E.Problems.empty()) Out += "<h3>Problems</h3>" + List(E.Problems, "bad-text");
  return Out;
}

// Whatever is not OsUnavailable is read as OsSeenFacts, and std::get throws on another
// alternative, so a new one in OsFacts needs its own branch before the last line.
std::string OsSection(const OsFacts &Os) {
  if (const OsUnavailable *U = std::get_if<OsUnavailable>(&Os)) return Para("The operating system's view is not available: " + U->Reason, "note");
  return SeenSection(std::get<OsSeenFacts>(Os));
}

}  // namespace report::html
