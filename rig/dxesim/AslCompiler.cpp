#include "AslCompiler.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "AmlFile.h"
#include "AslIncludes.h"
#include "Errors.h"
#include "support/ChildProcess.h"
#include "support/Pattern.h"
#include "support/ScratchDir.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

// iasl compiles a DSDT in well under a second and a few hundred MiB; a run
// this long, or this large, is stuck.
constexpr std::chrono::seconds kIaslTimeout{60};
constexpr uint64_t kIaslMemory = 2ull << 30;

// Why an ASL file does not compile: iasl's first error (with -vi it reads
// "FILE(LINE) : error    6126 - syntax error") with the file and line, and
// how many more it found.
std::string CompileFailure(const std::string &AslPath, const std::string &Output) {
  static const support::Pattern kError(R"(^.*\((\d+)\) : error\s+(\d+) - (.*)$)");
  std::istringstream Lines(Output);
  std::string First;
  size_t Count = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    const auto M = kError.Match(Line);
    if (!M) continue;
    if (Count++ == 0) First = AslPath + ":" + (*M)[1] + ": does not compile: error " + (*M)[2] + " - " + (*M)[3];
  }
  if (Count == 0) {
    // No error line (iasl stopped otherwise): its first words say why.
    const std::string Memory = Output.find("allocate") != std::string::npos
                                   ? " (iasl ran out of the " + std::to_string(kIaslMemory >> 30) +
                                         " GiB of memory the runner lets it take: a line or a file too large)"
                                   : "";
    std::istringstream Again(Output);
    for (std::string Line; std::getline(Again, Line);) {
      if (Line.find_first_not_of(" \t\r") != std::string::npos) return AslPath + ": does not compile: " + Line + Memory;
    }
    return AslPath + ": does not compile (iasl printed nothing)";
  }
  return First + (Count > 1 ? " (iasl found " + std::to_string(Count) + " errors)" : "");
}

}  // namespace

std::string IaslProgram() {
  if (const char *Override = std::getenv("DXESIM_IASL"); Override != nullptr && *Override != '\0') return Override;
  const std::string Built = DXESIM_IASL;
  if (!Built.empty() && fs::exists(Built)) return Built;
  return "iasl";
}

std::vector<uint8_t> CompileAsl(const std::string &AslPath) {
  if (!fs::is_regular_file(AslPath)) throw InputError(AslPath + ": cannot open ASL file: no such file");
  CheckAslIncludes(AslPath);
  support::ScratchDir Dir("dxesim-asl");
  const fs::path Prefix = Dir.Path() / "dsdt";
  // An absolute path: a file name that begins with '-' is no option of iasl's.
  const support::RunOutput Run =
      support::RunToEnd({IaslProgram(), "-vi", "-vs", "-on", "-p", Prefix.string(), fs::absolute(AslPath).string()},
                        Dir.Path() / "iasl.log", kIaslTimeout, {}, support::ChildLimits{kIaslMemory});
  const int Status = Run.Status.Code.value_or(-1);
  const std::string &Output = Run.Output;
  if (Status == 127 || Status < 0) {
    throw InputError(AslPath + ": cannot run the ASL compiler '" + IaslProgram() +
                     "' (install acpica-tools or set DXESIM_IASL)");
  }
  const fs::path Aml = Prefix.string() + ".aml";
  if (Status != 0 || !fs::exists(Aml)) {
    throw InputError(CompileFailure(AslPath, Output));
  }
  return ReadFileBytes(Aml.string(), "compiled AML");
}

}  // namespace dxesim
