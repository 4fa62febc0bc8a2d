/*
 * Reads an ASL source line by line, drops its comments and tests each file an include names before
 * following it. CheckAslIncludes makes one IncludeWalk, whose Walk and Check call each other: Walk
 * finds the includes of a file, and Check refuses, skips or hands each one back to Walk a level
 * deeper. The set of seen files is shared by the whole walk, so files that include each other do
 * not loop.
 */
#include "AslIncludes.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "AmlFile.h"
#include "Errors.h"
#include "support/Pattern.h"

namespace dxesim {

namespace {

namespace fs = std::filesystem;

constexpr int kMaxNesting = 16;

// The line without its comments; Open carries a block comment over lines.
std::string WithoutComments(const std::string &Line, bool &Open) {
  std::string Out;
  for (size_t At = 0; At < Line.size(); At++) {
    if (Open) {
      if (Line.compare(At, 2, "*/") == 0) Open = false, At++;
    } else if (Line.compare(At, 2, "/*") == 0) {
      Open = true;
      At++;
    } else if (Line.compare(At, 2, "//") == 0) {
      break;
    } else {
      Out += Line[At];
    }
  }
  return Out;
}

class IncludeWalk {
 public:
  explicit IncludeWalk(const fs::path &Source) : Base(Source.parent_path()) {}

  void Walk(const fs::path &File, int Depth) {
    // The source is depth 0, so files down to depth 16 are read. Depth is tested first: a file
    // reached too deep is not marked as seen and can still be walked from a shallower include.
    if (Depth > kMaxNesting || !Seen.insert(fs::weakly_canonical(File)).second) return;
    std::ifstream In(File, std::ios::binary);
    bool Open = false;
    size_t Number = 0;
    for (std::string Line; std::getline(In, Line);) {
      Number++;
      const std::string Code = WithoutComments(Line, Open);
      for (const support::Pattern::Groups &G : kInclude.FindAll(Code)) {
        Check(File.string() + ":" + std::to_string(Number), G[1].empty() ? G[2] : G[1], Depth);
      }
    }
  }

 private:
  void Check(const std::string &Place, const std::string &Named, int Depth) {
    const fs::path Path = fs::path(Named).is_absolute() ? fs::path(Named) : Base / Named;
    std::error_code Error;
    const fs::file_status Status = fs::status(Path, Error);
    if (!fs::exists(Status)) return;
    if (!fs::is_regular_file(Status)) {
      throw InputError(Place + ": the include \"" + Named + "\" is not a regular file (" +
                       (fs::is_directory(Status) ? "a directory" : "a device, pipe or socket") +
                       "): iasl would read it until its memory runs out");
    }
    // On an error file_size returns the largest value of its type, so a size that cannot be read
    // is refused too.
    if (fs::file_size(Path, Error) > kMaxInputFileBytes) {
      throw InputError(Place + ": the include \"" + Named + "\" is larger than " +
                       std::to_string(kMaxInputFileBytes >> 20) + " MiB");
    }
    Walk(Path, Depth + 1);
  }

  inline static const support::Pattern kInclude{
      R"re((?:\bInclude\s*\(\s*"([^"]*)"\s*\))|(?:^\s*#\s*include\s*["<]([^">]*)[">]))re", true};
  fs::path Base;
  std::set<fs::path> Seen;
};

}  // namespace

void CheckAslIncludes(const std::string &AslPath) {
  IncludeWalk Walk(fs::absolute(AslPath));
  Walk.Walk(fs::absolute(AslPath), 0);
}

}  // namespace dxesim
