// The operating system section as text.
#include <sstream>

#include "OsSection.h"
#include "Report.h"

namespace dxesim {

namespace {

using Json = nlohmann::ordered_json;

std::string Str(const Json &Value) { return ReportValueText(Value); }

// Writes one labelled line for each element, so an empty list leaves no trace in the text.
void Lines(std::ostringstream &Out, const char *Label, const Json &List) {
  for (const Json &L : List) Out << "    " << Label << ": " << Str(L) << "\n";
}

// The JSON is const, where [] needs the key to exist. The problem text is therefore read only when
// the table was not, and the optional comparison is asked for with contains first.
void Dsdt(std::ostringstream &Out, const Json &S) {
  const Json &D = S["dsdt"];
  if (!D["read"].get<bool>()) {
    Out << "DSDT as the OS holds it: not read (" << Str(D["problem"]) << ")\n";
  } else {
    Out << "DSDT as the OS holds it: " << Str(D["length"]) << " bytes, checksum "
        << (D["checksum_valid"].get<bool>() ? "valid" : "INVALID");
    if (D.contains("identical_to_published"))
      Out << (D["identical_to_published"].get<bool>() ? ", identical to the table the firmware handed over"
                                                        : ", DIFFERENT from the table the firmware handed over");
    Out << "\n";
  }
  Out << "kernel lines about the DSDT:\n";
  for (const Json &L : S["kernel_acpi_lines"]) Out << "  " << Str(L) << "\n";
}

void Names(std::ostringstream &Out, const Json &S) {
  Out << "  name  published     OS read\n";
  for (const Json &N : S["names"]) {
    Out << "  " << Str(N["name"]) << "  " << Str(N["published"]);
    // Pads the published value to a column of 14 characters: "0xFED00000" has 10 and gets 4
    // spaces. The cap at 13 keeps the subtraction from wrapping for long values and leaves at
    // least one space.
    Out << std::string(14 - std::min<size_t>(13, Str(N["published"]).size()), ' ') << Str(N["os"])
        << (N["agree"].get<bool>() ? "" : "   DIFFERENT") << "\n";
  }
  Out << "evaluation by the kernel's interpreter: " << Str(S["evaluation"]) << "\n";
}

void Surroundings(std::ostringstream &Out, const Json &W) {
  Lines(Out, "memory map", W["memory_map"]);
  Lines(Out, "e820", W["e820"]);
  Lines(Out, "iomem", W["iomem"]);
  Lines(Out, "PCI root bus (the host bridge's _CRS as the kernel evaluated it)", W["root_bus"]);
}

// Reserved windows carry a verdict on the runtime MMIO entry. Windows that were only published
// have none, so they print without one and their in_runtime_mmio is not read.
void Windows(std::ostringstream &Out, const Json &S) {
  for (const Json &W : S["reserved_windows"]) {
    Out << "window " << Str(W["base"]) << " length " << Str(W["length"]) << " (" << Str(W["source"]) << "): "
        << (W["in_runtime_mmio"].get<bool>() ? "inside a runtime MMIO entry of the memory map"
                                             : "IN NO RUNTIME MMIO ENTRY of the memory map")
        << "\n";
    Surroundings(Out, W);
  }
  for (const Json &W : S["published_windows_not_reserved"]) {
    Out << "window " << Str(W["base"]) << " length " << Str(W["length"]) << " (published, not reserved)\n";
    Surroundings(Out, W);
  }
}

}  // namespace

// S is the section's JSON form. Its parts are printed in a fixed order, and the agreement comes
// last, below the facts it rests on.
std::string RenderOsSection(const Json &S) {
  std::ostringstream Out;
  Out << "\n== Operating system ==\n";
  // A section without a booted OS ends here with its reason: the keys read further down are needed
  // only for a booted one.
  if (!S["booted"].get<bool>()) {
    Out << "no operating system report: " << Str(S["reason"]) << "\n";
    return Out.str();
  }
  Out << "kernel " << Str(S["kernel"]) << " reached /init and "
      << (S["report_complete"].get<bool>() ? "reported" : "was CUT OFF before the end of its report") << "\n";
  Dsdt(Out, S);
  Names(Out, S);
  Windows(Out, S);
  // Lines of the report that could not be understood are shown, so that a gap in the facts above
  // has a visible cause.
  for (const Json &P : S["report_problems"]) Out << "unreadable report line: " << Str(P) << "\n";
  if (S["agree"].get<bool>()) {
    Out << "agreement: the OS sees what the driver published and reserved\n";
  } else {
    Out << "agreement: THE OS DISAGREES with the driver:\n";
    for (const Json &D : S["disagreements"]) Out << "  - " << Str(D) << "\n";
  }
  return Out.str();
}

}  // namespace dxesim
