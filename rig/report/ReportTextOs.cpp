// The operating system section as text.
#include <algorithm>
#include <sstream>

#include "ReportText.h"
#include "dxesim/Numbers.h"

namespace report {

namespace {

using dxesim::Hex;
using Text = std::ostringstream;

// An empty list prints nothing, not even its label.
void Lines(Text &Out, const char *Label, const std::vector<std::string> &List) {
  for (const std::string &L : List) Out << "    " << Label << ": " << L << "\n";
}

void Dsdt(Text &Out, const OsSeenFacts &S) {
  // The variant holds either a problem text or the table. A problem replaces only the table line;
  // the kernel's own lines below are printed regardless.
  if (const auto *Problem = std::get_if<std::string>(&S.Dsdt)) {
    Out << "DSDT as the OS holds it: not read (" << *Problem << ")\n";
  } else {
    const auto &D = std::get<OsDsdtTable>(S.Dsdt);
    Out << "DSDT as the OS holds it: " << Hex(D.Length) << " bytes, checksum " << (D.ChecksumValid ? "valid" : "INVALID");
    // Three outcomes: identical, different, or no comparison made, in which case the line says
    // nothing about it.
    if (D.IdenticalToPublished)
      Out << (*D.IdenticalToPublished ? ", identical to the table the firmware handed over"
                                      : ", DIFFERENT from the table the firmware handed over");
    Out << "\n";
  }
  Out << "kernel lines about the DSDT:\n";
  for (const std::string &L : S.KernelAcpiLines) Out << "  " << L << "\n";
}

void Names(Text &Out, const OsSeenFacts &S) {
  Out << "  name  published     OS read\n";
  for (const OsNameFacts &N : S.Names) {
    const std::string Published = N.Published ? Hex(*N.Published) : "-";
    // Pads the published column to 14 characters: a 10-character value gets 4 spaces and "-" gets
    // 13. Capping the size at 13 leaves at least one space after a longer value and keeps the
    // unsigned subtraction from wrapping.
    Out << "  " << N.Name << "  " << Published << std::string(14 - std::min<size_t>(13, Published.size()), ' ')
        << (N.Os ? Hex(*N.Os) : "-") << (N.Agree ? "" : "   DIFFERENT") << "\n";
  }
  Out << "evaluation by the kernel's interpreter: " << S.Evaluation << "\n";
}

void Surroundings(Text &Out, const OsWindowFacts &W) {
  Lines(Out, "memory map", W.MemoryMap);
  Lines(Out, "e820", W.E820);
  Lines(Out, "iomem", W.Iomem);
  Lines(Out, "PCI root bus (the host bridge's _CRS as the kernel evaluated it)", W.RootBus);
}

void Windows(Text &Out, const OsSeenFacts &S) {
  for (const OsWindowFacts &W : S.ReservedWindows) {
    // An unset InRuntimeMmio is printed like false. Windows that were published but not reserved,
    // in the loop below, carry no such verdict.
    Out << "window " << Hex(W.Base) << " length " << Hex(W.Length) << " (" << W.Source.value_or("") << "): "
        << (W.InRuntimeMmio.value_or(false) ? "inside a runtime MMIO entry of the memory map"
                                            : "IN NO RUNTIME MMIO ENTRY of the memory map")
        << "\n";
    Surroundings(Out, W);
  }
  for (const OsWindowFacts &W : S.PublishedWindowsNotReserved) {
    Out << "window " << Hex(W.Base) << " length " << Hex(W.Length) << " (published, not reserved)\n";
    Surroundings(Out, W);
  }
}

}  // namespace

// Writes its own heading, since ReportText appends this text as it is. Without a report from the
// OS only the reason follows, and the std::get below relies on that early return.
std::string OsText(const OsFacts &Os) {
  Text Out;
  Out << "\n== Operating system ==\n";
  if (const auto *Not = std::get_if<OsUnavailable>(&Os)) {
    Out << "no operating system report: " << Not->Reason << "\n";
    return Out.str();
  }
  const auto &S = std::get<OsSeenFacts>(Os);
  Out << "kernel " << S.Kernel << " reached /init and "
      << (S.ReportComplete ? "reported" : "was CUT OFF before the end of its report") << "\n";
  Dsdt(Out, S);
  Names(Out, S);
  Windows(Out, S);
  for (const std::string &P : S.ReportProblems) Out << "unreadable report line: " << P << "\n";
  // The verdict depends on the Disagreements list alone. Marks printed earlier, such as DIFFERENT
  // beside a name, do not feed into it here.
  if (S.Disagreements.empty()) {
    Out << "agreement: the OS sees what the driver published and reserved\n";
  } else {
    Out << "agreement: THE OS DISAGREES with the driver:\n";
    for (const std::string &D : S.Disagreements) Out << "  - " << D << "\n";
  }
  return Out.str();
}

}  // namespace report
