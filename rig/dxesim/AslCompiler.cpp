#include "AslCompiler.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "AmlFile.h"
#include "Errors.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

// A private directory removed with everything in it when it goes out of scope.
class TempDir {
 public:
  TempDir() {
    std::string Template = (fs::temp_directory_path() / "dxesim-asl-XXXXXX").string();
    if (mkdtemp(Template.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    Path_ = Template;
  }
  ~TempDir() {
    std::error_code Ignored;
    fs::remove_all(Path_, Ignored);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const fs::path &Path() const { return Path_; }

 private:
  fs::path Path_;
};

// Runs the program with its output into LogPath; returns the exit status (-1: not run).
int Run(const std::vector<std::string> &Argv, const fs::path &LogPath) {
  std::vector<char *> Args;
  for (const std::string &A : Argv) Args.push_back(const_cast<char *>(A.c_str()));
  Args.push_back(nullptr);
  pid_t Child = fork();
  if (Child < 0) return -1;
  if (Child == 0) {
    int Fd = open(LogPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (Fd >= 0) {
      dup2(Fd, 1);
      dup2(Fd, 2);
    }
    execvp(Args[0], Args.data());
    _exit(127);
  }
  int Status = 0;
  if (waitpid(Child, &Status, 0) < 0) return -1;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

// Why an ASL file does not compile: iasl's first error (with -vi it reads
// "FILE(LINE) : error    6126 - syntax error") with the file and line, and
// how many more it found.
std::string CompileFailure(const std::string &AslPath, const std::string &Output) {
  static const std::regex kError(R"(^.*\((\d+)\) : error\s+(\d+) - (.*)$)");
  std::istringstream Lines(Output);
  std::string First;
  size_t Count = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    std::smatch M;
    if (!std::regex_match(Line, M, kError)) continue;
    if (Count++ == 0) First = AslPath + ":" + M[1].str() + ": does not compile: error " + M[2].str() + " - " + M[3].str();
  }
  if (Count == 0) {
    // No error line (iasl stopped otherwise): its first words say why.
    std::istringstream Again(Output);
    for (std::string Line; std::getline(Again, Line);) {
      if (Line.find_first_not_of(" \t\r") != std::string::npos) return AslPath + ": does not compile: " + Line;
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
  TempDir Dir;
  const fs::path Prefix = Dir.Path() / "dsdt";
  const fs::path Log = Dir.Path() / "iasl.log";
  const int Status = Run({IaslProgram(), "-vi", "-vs", "-on", "-p", Prefix.string(), AslPath}, Log);
  std::ifstream In(Log);
  const std::string Output((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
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
