// ACPICA's AML interpreter as an oracle: a DSDT is loaded by acpiexec the way
// an operating system's interpreter loads it, and named objects are
// evaluated in its batch mode. What it prints is parsed loosely (a warning or
// error line anywhere, "[Integer] = HEX" after each evaluation), so a change
// of layout between its versions does not matter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace dwtest {

struct AcpiexecRun {
  std::string Output;                        // everything acpiexec printed
  std::vector<std::string> Complaints;       // lines with a warning or an error
  std::map<std::string, uint64_t> Integers;  // path -> value of each evaluation that gave an integer
};

// The acpiexec the build found; with none, the test is skipped, or fails
// under CI=true, where setup.sh must have installed it.
bool AcpiexecAvailable();

// Loads Table and evaluates each of Paths; a failing run is a test failure.
AcpiexecRun RunAcpiexec(const std::vector<uint8_t> &Table, const std::vector<std::string> &Paths);

}  // namespace dwtest
