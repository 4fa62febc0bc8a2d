// ACPICA's disassembly of an AML table, for tests that read what iasl makes
// of the bytes the driver or the rig wrote.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "support/Files.h"

namespace dwtest {

struct IaslDisassembly {
  int Status = -1;  // iasl's exit code
  std::string Dsl;  // the ASL it wrote ("" when it wrote none)
  std::string Log;  // what it printed
};

// Stem names the table's file, which iasl quotes in the disassembly.
inline IaslDisassembly DisassembleWithIasl(const std::vector<uint8_t> &Table, const std::string &Stem = "table") {
  support::ScratchDir Dir("dwdxe-iasl");
  const auto Aml = Dir.Path() / (Stem + ".aml");
  if (!support::WriteFileBytes(Aml, Table)) throw std::runtime_error(Aml.string() + ": cannot be written");
  const ProgramRun Iasl = RunProgram({DWDXE_IASL, "-d", Aml.string()});
  return {Iasl.Status, support::ReadText(Dir.Path() / (Stem + ".dsl")), Iasl.Out + Iasl.Err};
}

}  // namespace dwtest
