/*
 * Puts the boot record on one HTML page: the outcome first, then a fixed order of sections, with
 * up to two more at the end when the record holds real firmware or an operating system.
 * RenderReportHtml hands that list to Page with a title, a summary and an alarm flag. The summary
 * and the outcome section use the same ending and driver-entry texts, so the two agree.
 */
#include "HtmlReport.h"

#include "HtmlPage.h"
#include "HtmlSections.h"
#include "support/Hex.h"

namespace report {

namespace {

using namespace html;

// Each entry brings its own leading "; ", because the result is appended to EndingText; with no
// entries it is empty. The load number shows only when there are several, as in "; driver entry
// (load 1) did not return".
std::string EntriesText(const OutcomeFacts &O) {
  std::string Out;
  for (const DriverEntry &E : O.DriverEntries) {
    Out += "; driver entry " + (O.DriverEntries.size() > 1 ? "(load " + std::to_string(E.Load) + ") " : std::string()) +
           (E.Returned ? "returned " + StatusText(*E.Returned) : std::string("did not return"));
  }
  return Out;
}

std::string OutcomeSection(const BootRecord &R) {
  std::string Out = Para("scenario: " + R.Scenario.Source + (R.Scenario.Description.empty() ? "" : ": " + R.Scenario.Description)) +
                    Para(EndingText(R.Outcome.How) + EntriesText(R.Outcome));
  if (const auto *F = std::get_if<ending::DriverFaulted>(&R.Outcome.How)) {
    TableSpec T{"the driver fault", {"fact", "value"}, {}, {}, ""};
    // A fact the fault does not carry shows as "-", so the table keeps its eight rows.
    T.Rows = {{{"access"}, {F->Fault.Access}}, {{"address"}, {F->Fault.Touched ? support::Hex(F->Fault.Touched->Value) : "-"}},
              {{"instruction at"}, {support::Hex(F->Fault.Rip.Value)}}, {{"where"}, {F->Fault.Where}},
              {{"source"}, {F->Fault.Source.value_or("-")}}, {{"code"}, {F->Fault.Code.value_or("-")}},
              {{"phase"}, {F->Fault.Phase}}, {{"detail"}, {F->Fault.Detail}}};
    Out += Table(T);
  }
  return Out;
}

std::vector<PageSection> Sections(const BootRecord &R) {
  std::vector<PageSection> S = {
      {"outcome", "Outcome", OutcomeSection(R)},
      {"memory-map", "GCD memory map around the windows", MemoryMapSection(R)},
      {"io-map", "I/O space", IoMapSection(R)},
      {"timeline", "Timeline", TimelineSection(R)},
      {"dsdt", "DSDT", DsdtSection(R)},
      {"s3", "S3 save table", S3Section(R)},
      {"heap", "Heap buffer list", HeapSection(R)},
      {"messages", "Debug messages", MessagesSection(R)},
      {"post-codes", "POST-code ports 0x80 / 0xE0", PostCodeSection(R)},
      {"faults", "Faults recorded against the driver", FaultSection(R)},
      {"path", "Path", PathSection(R)},
      {"window-table", "Window table", WindowTableSection(R)},
      {"events", "Events the images created", EventSection(R)}};
  if (R.RealFirmware) S.push_back({"engine", "Real firmware", EngineSection(*R.RealFirmware, R)});
  if (R.OperatingSystem) S.push_back({"operating-system", "Operating system", OsSection(*R.OperatingSystem)});
  return S;
}

}  // namespace

std::string RenderReportHtml(const BootRecord &R) {
  // Any ending but Completed raises the alarm, so an ending kind added later does so without a
  // change here.
  const bool Alarm = !std::holds_alternative<ending::Completed>(R.Outcome.How);
  return Page("DeviceWindowDxe boot: " + R.Scenario.Source + " on the " + R.Scenario.Engine + " engine",
              EndingText(R.Outcome.How) + EntriesText(R.Outcome), Alarm, Sections(R));
}

}  // namespace report
