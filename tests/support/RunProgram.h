// Runs a program of the tests from an argument vector (never through a
// shell) with the runner's child process, and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/Files.h"

namespace dwtest {

struct ProgramRun {
  int Status = -1;  // the exit code; -1 when a signal ended it or it ran past its time
  std::string Out;
  std::string Err;
};

// Argv[0] is looked up on PATH; Env entries ("NAME=value") are added to the
// environment. A program still running after Timeout is ended by its PID.
inline ProgramRun RunProgram(const std::vector<std::string> &Argv,
                             std::chrono::seconds Timeout = std::chrono::seconds(600),
                             const std::vector<std::string> &Env = {}) {
  support::ScratchDir Dir("dwdxe-test-run");
  const auto OutPath = Dir.Path() / "out";
  const auto ErrPath = Dir.Path() / "err";
  ProgramRun Run;
  {
    support::ChildProcess Child(Argv, OutPath, ErrPath, Env);
    const auto Status = Child.WaitFor(Timeout);
    if (Status && Status->Code) Run.Status = *Status->Code;
  }
  Run.Out = support::ReadText(OutPath);
  Run.Err = support::ReadText(ErrPath);
  return Run;
}

}  // namespace dwtest
