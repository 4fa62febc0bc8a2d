// The firmware's coverage by the suite, from llvm-cov's JSON export:
//
//   coverage_report EXPORT.json SOURCE_ROOT PREFIX UNREACHED.txt
//
// prints the line and branch coverage of every file under PREFIX (relative
// to SOURCE_ROOT), then every branch outcome no test took, with its place and
// its source line, and whether UNREACHED.txt explains it; the last line is
// the figure: branch outcomes covered, explained, and whether that makes
// all of them. A branch counts once per function instantiation (a template's
// two instantiations are two functions), a branch inside a macro at the
// place the macro is used. Exit status 0 when every outcome is covered or
// explained, 1 when one is neither, 2 on bad input.
//
// UNREACHED.txt: one entry a line, "FILE | TEXT | never true|never false|never run | REASON":
// an outcome of a branch on a line of FILE that holds TEXT, or a function of
// FILE whose name holds TEXT that nothing runs; '#' begins a comment. Functions
// no test ran are listed too; their lines count in the line figures.
#include <cxxabi.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::json;

struct Place {
  std::string File;  // relative to the source root
  unsigned Line = 0, Column = 0;
  auto operator<=>(const Place &) const = default;
};

struct Outcome {
  Place At;
  std::string Function;
  bool WhenTrue;  // the outcome never taken: true or false
};

enum class Never { True, False, Run };

struct Unreached {
  std::string File, Text, Reason;
  Never What;
  bool Used = false;
};

std::string Trim(std::string S) {
  const size_t Begin = S.find_first_not_of(" \t"), End = S.find_last_not_of(" \t\r");
  return Begin == std::string::npos ? "" : S.substr(Begin, End - Begin + 1);
}

std::vector<Unreached> ReadUnreached(const std::string &Path) {
  std::ifstream In(Path);
  if (!In) throw std::runtime_error(Path + ": cannot read");
  std::vector<Unreached> Out;
  unsigned Number = 0;
  for (std::string Line; std::getline(In, Line);) {
    Number++;
    if (Trim(Line).empty() || Trim(Line)[0] == '#') continue;
    std::vector<std::string> Fields;
    std::istringstream Split(Line);
    for (std::string Field; std::getline(Split, Field, '|');) Fields.push_back(Trim(Field));
    const bool Known =
        Fields.size() == 4 && (Fields[2] == "never true" || Fields[2] == "never false" || Fields[2] == "never run");
    if (!Known || Fields[3].empty()) {
      throw std::runtime_error(Path + ":" + std::to_string(Number) +
                               ": not FILE | TEXT | never true|never false|never run | REASON");
    }
    const Never What = Fields[2] == "never true" ? Never::True : Fields[2] == "never false" ? Never::False : Never::Run;
    Out.push_back({Fields[0], Fields[1], Fields[3], What});
  }
  return Out;
}

class Sources {
 public:
  explicit Sources(std::string Root) : Root(std::move(Root)) {}
  std::string Relative(const std::string &Path) const {
    return Path.rfind(Root + "/", 0) == 0 ? Path.substr(Root.size() + 1) : Path;
  }
  const std::string &Line(const std::string &File, unsigned Number) {
    auto &Lines = Files[File];
    if (Lines.empty()) {
      std::ifstream In(Root + "/" + File);
      for (std::string L; std::getline(In, L);) Lines.push_back(L);
      Lines.emplace_back();
    }
    static const std::string None;
    return Number >= 1 && Number <= Lines.size() ? Lines[Number - 1] : None;
  }

 private:
  std::string Root;
  std::map<std::string, std::vector<std::string>> Files;
};

// Where a region of a function stands in its own file: a region inside a
// macro expansion stands where the expansion region that expands its file
// does, in the file that one stands in.
Place SiteOf(const Json &Function, unsigned FileId, unsigned Line, unsigned Column, const Sources &Src) {
  for (int Depth = 0; FileId != 0 && Depth < 16; Depth++) {
    bool Found = false;
    for (const Json &R : Function["regions"]) {
      if (R[7].get<unsigned>() == 1 && R[6].get<unsigned>() == FileId) {
        Line = R[0];
        Column = R[1];
        FileId = R[5];
        Found = true;
        break;
      }
    }
    if (!Found) break;
  }
  return {Src.Relative(Function["filenames"][FileId]), Line, Column};
}

struct Counts {
  uint64_t True = 0, False = 0;
};

// Every branch of every function under Prefix, its outcomes summed over the
// binaries that carry the same function.
std::map<std::pair<std::string, Place>, Counts> Branches(const Json &Export, const std::string &Prefix, Sources &Src) {
  std::map<std::pair<std::string, Place>, Counts> Out;
  for (const Json &Data : Export["data"]) {
    for (const Json &F : Data["functions"]) {
      for (const Json &B : F["branches"]) {
        const Place At = SiteOf(F, B[6], B[0], B[1], Src);
        if (At.File.rfind(Prefix, 0) != 0) continue;
        Counts &C = Out[{F["name"].get<std::string>(), At}];
        C.True += B[4].get<uint64_t>();
        C.False += B[5].get<uint64_t>();
      }
    }
  }
  return Out;
}

struct FileFigures {
  uint64_t Lines = 0, LinesCovered = 0, Branches = 0, BranchesCovered = 0;
};

std::string Percent(uint64_t Part, uint64_t Whole) {
  if (Whole == 0) return "     -";
  char Text[16];
  std::snprintf(Text, sizeof Text, "%5.1f%%", 100.0 * static_cast<double>(Part) / static_cast<double>(Whole));
  return Text;
}

std::string Fraction(uint64_t Part, uint64_t Whole) {
  return std::to_string(Part) + "/" + std::to_string(Whole) + " " + Percent(Part, Whole);
}

void PrintFiles(const std::map<std::string, FileFigures> &Files) {
  std::printf("%-60s %-18s %s\n", "file", "lines", "branch outcomes");
  FileFigures Total;
  for (const auto &[Name, F] : Files) {
    std::printf("%-60s %-18s %s\n", Name.c_str(), Fraction(F.LinesCovered, F.Lines).c_str(),
                Fraction(F.BranchesCovered, F.Branches).c_str());
    Total.Lines += F.Lines;
    Total.LinesCovered += F.LinesCovered;
    Total.Branches += F.Branches;
    Total.BranchesCovered += F.BranchesCovered;
  }
  std::printf("%-60s %-18s %s\n", "total", Fraction(Total.LinesCovered, Total.Lines).c_str(),
              Fraction(Total.BranchesCovered, Total.Branches).c_str());
}

Unreached *Explain(std::vector<Unreached> &List, const std::string &File, Never What, const std::string &Text) {
  for (Unreached &U : List) {
    if (U.File == File && U.What == What && Text.find(U.Text) != std::string::npos) return &U;
  }
  return nullptr;
}

// "File.cpp:_ZN12_GLOBAL__N_14NameEv" or "_Z4Namev" -> "Name()", for reading.
std::string Readable(const std::string &Name) {
  const size_t Colon = Name.rfind(':');
  const std::string Symbol = Colon == std::string::npos ? Name : Name.substr(Colon + 1);
  int Status = 0;
  char *Plain = abi::__cxa_demangle(Symbol.c_str(), nullptr, nullptr, &Status);
  const std::string Out = Status == 0 && Plain != nullptr ? Plain : Symbol;
  std::free(Plain);
  return Out;
}

// The functions under Prefix that no binary ran, by name and file.
std::map<std::string, std::string> NeverRun(const Json &Export, const std::string &Prefix, const Sources &Src) {
  std::map<std::string, uint64_t> Runs;
  std::map<std::string, std::string> Files;
  for (const Json &Data : Export["data"]) {
    for (const Json &F : Data["functions"]) {
      const std::string File = Src.Relative(F["filenames"][0]);
      if (File.rfind(Prefix, 0) != 0) continue;
      Runs[F["name"]] += F["count"].get<uint64_t>();
      Files[F["name"]] = File;
    }
  }
  std::map<std::string, std::string> Out;
  for (const auto &[Name, Count] : Runs) {
    if (Count == 0) Out[Readable(Name)] = Files[Name];
  }
  return Out;
}

// Prints one outcome or function nothing took; true when the list explains it.
bool PrintMissed(std::vector<Unreached> &List, const std::string &Where, const std::string &What,
                 const std::string &Text, const std::string &File, Never Kind) {
  Unreached *U = Explain(List, File, Kind, Text);
  std::printf("  %s: %s: %s\n    %s\n", Where.c_str(), What.c_str(), Text.c_str(),
              U ? ("unreachable: " + U->Reason).c_str() : "NOT EXPLAINED: a test can reach it, or it needs a reason");
  if (U) U->Used = true;
  return U != nullptr;
}

int Report(const Json &Export, Sources &Src, const std::string &Prefix, std::vector<Unreached> &List) {
  std::map<std::string, FileFigures> Files;
  for (const Json &Data : Export["data"]) {
    for (const Json &F : Data["files"]) {
      const std::string Name = Src.Relative(F["filename"]);
      if (Name.rfind(Prefix, 0) != 0) continue;
      Files[Name].Lines = F["summary"]["lines"]["count"];
      Files[Name].LinesCovered = F["summary"]["lines"]["covered"];
    }
  }
  std::vector<Outcome> Missed;
  for (const auto &[Key, C] : Branches(Export, Prefix, Src)) {
    FileFigures &F = Files[Key.second.File];
    F.Branches += 2;
    F.BranchesCovered += (C.True > 0) + (C.False > 0);
    if (C.True == 0) Missed.push_back({Key.second, Key.first, true});
    if (C.False == 0) Missed.push_back({Key.second, Key.first, false});
  }
  PrintFiles(Files);
  std::sort(Missed.begin(), Missed.end(), [](const Outcome &A, const Outcome &B) { return A.At < B.At; });
  std::printf("\nbranch outcomes no test took:\n");
  uint64_t Explained = 0, Total = 0, Covered = 0;
  for (const auto &[Name, F] : Files) {
    Total += F.Branches;
    Covered += F.BranchesCovered;
  }
  for (const Outcome &O : Missed) {
    const std::string Where = O.At.File + ":" + std::to_string(O.At.Line) + ":" + std::to_string(O.At.Column);
    Explained += PrintMissed(List, Where, O.WhenTrue ? "never true" : "never false",
                             Trim(Src.Line(O.At.File, O.At.Line)), O.At.File, O.WhenTrue ? Never::True : Never::False);
  }
  std::printf("\nfunctions no test ran:\n");
  bool FunctionsExplained = true;
  for (const auto &[Name, File] : NeverRun(Export, Prefix, Src)) {
    FunctionsExplained = PrintMissed(List, File, "never run", Name, File, Never::Run) && FunctionsExplained;
  }
  for (const Unreached &U : List) {
    if (!U.Used) std::printf("  stale entry (no such outcome missed): %s | %s\n", U.File.c_str(), U.Text.c_str());
  }
  const bool All = Covered + Explained == Total && FunctionsExplained;
  std::printf("\n%llu of %llu branch outcomes covered (%s), %llu explained as unreachable: %s\n",
              static_cast<unsigned long long>(Covered), static_cast<unsigned long long>(Total),
              Trim(Percent(Covered, Total)).c_str(), static_cast<unsigned long long>(Explained),
              All ? "100% of branches covered or explained" : "some branches are neither covered nor explained");
  return All ? 0 : 1;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc != 5) {
    std::fprintf(stderr, "usage: %s EXPORT.json SOURCE_ROOT PREFIX UNREACHED.txt\n", Argv[0]);
    return 2;
  }
  try {
    std::ifstream In(Argv[1]);
    if (!In) throw std::runtime_error(std::string(Argv[1]) + ": cannot read");
    const Json Export = Json::parse(In);
    Sources Src(Argv[2]);
    std::vector<Unreached> List = ReadUnreached(Argv[4]);
    return Report(Export, Src, Argv[3], List);
  } catch (const std::exception &E) {
    std::fprintf(stderr, "coverage_report: %s\n", E.what());
    return 2;
  }
}
