/*
 * Runs a DSDT through the acpiexec program and turns its printout into complaints and integer
 * values. The table goes into a scratch folder, the paths are evaluated in one batch, and the
 * output is scanned twice: by line for complaints, and as a whole for results. Call
 * AcpiexecAvailable first, because RunAcpiexec does not check that the program exists.
 */
#include "Acpiexec.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "RunProgram.h"
#include "support/Files.h"
#include "support/Pattern.h"

namespace dwtest {

bool AcpiexecAvailable() {
  const std::filesystem::path Path(DWDXE_ACPIEXEC);
  if (std::filesystem::is_regular_file(Path) && access(Path.c_str(), X_OK) == 0) return true;
  const char *Ci = std::getenv("CI");
  if (Ci != nullptr && std::string(Ci) == "true") {
    ADD_FAILURE() << "acpiexec (Debian acpica-tools) is missing; scripts/setup.sh installs it";
  }
  return false;
}

AcpiexecRun RunAcpiexec(const std::vector<uint8_t> &Table, const std::vector<std::string> &Paths) {
  const support::ScratchDir Dir("dwdxe-acpiexec");
  const std::filesystem::path Aml = Dir.Path() / "dsdt.aml";
  if (!support::WriteFileBytes(Aml, Table)) throw std::runtime_error(Aml.string() + ": cannot be written");
  std::string Batch;
  // Two paths A and B become "evaluate A; evaluate B".
  for (const std::string &Path : Paths) Batch += (Batch.empty() ? "" : "; ") + ("evaluate " + Path);
  const ProgramRun Ran = RunProgram({DWDXE_ACPIEXEC, "-b", Batch, Aml.string()}, std::chrono::seconds(60));
  AcpiexecRun Run;
  Run.Output = Ran.Out + Ran.Err;
  EXPECT_EQ(Ran.Status, 0) << DWDXE_ACPIEXEC << " -b '" << Batch << "'\n" << Run.Output;

  const support::Pattern Complaint("(Warning|Error|Exception)", true);
  // The path and its value stand on separate lines, so this needs the whole output. The digits are
  // hexadecimal without a prefix.
  const support::Pattern Evaluation("Evaluation of (\\S+) returned[^\\n]*\\n\\s*\\[Integer\\]\\s*=\\s*([0-9A-Fa-f]+)");
  std::string Line;
  for (std::istringstream Lines(Run.Output); std::getline(Lines, Line);) {
    if (Complaint.Finds(Line)) Run.Complaints.push_back(Line);
  }
  for (const support::Pattern::Groups &Found : Evaluation.FindAll(Run.Output)) {
    Run.Integers[Found[1]] = std::stoull(Found[2], nullptr, 16);
  }
  return Run;
}

}  // namespace dwtest
