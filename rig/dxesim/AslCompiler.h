// ASL compiled to AML with ACPICA's iasl, for scenarios that give their DSDT
// as ASL source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dxesim {

// The iasl to run: $DXESIM_IASL, else the one found at build time, else "iasl" on PATH.
std::string IaslProgram();
// Compiles the file and returns the AML bytes; throws InputError with iasl's
// own messages when the source does not compile.
std::vector<uint8_t> CompileAsl(const std::string &AslPath);

}  // namespace dxesim
