// A dxesim boot of the QEMU tests and the comparison of an OVMF report with
// the emulator's: every section the OVMF engine fills equals the emulator's,
// addresses aside, and the calls are the same call by call.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunProgram.h"
#include "TraceComparison.h"

namespace dwtest {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

struct EngineRun {
  int Status = -1;
  Json Report;
  std::string Errors;
};

inline EngineRun Dxesim(const fs::path &Scenario, const std::string &Engine, const std::vector<std::string> &More = {}) {
  std::vector<std::string> Args = {DXESIM_PATH, "boot", Scenario.string(), "--json", "--engine", Engine};
  Args.insert(Args.end(), More.begin(), More.end());
  const dwtest::ProgramRun Ran = dwtest::RunProgram(Args);
  return {Ran.Status, Json::parse(Ran.Out, nullptr, false), Ran.Err};
}

inline Json Read(const fs::path &File) {
  std::ifstream In(File);
  return Json::parse(In);
}

// A fixture scenario's file names anchored to the fixtures.
inline Json Anchored(Json Node) {
  if (Node.is_object()) {
    for (auto &[Key, Value] : Node.items()) {
      const bool Named = (Key == "asl" || Key == "aml" || Key == "payload_file") && Value.is_string();
      Value = Named ? Json((fs::path(DXESIM_SCENARIO_DIR) / Value.get<std::string>()).lexically_normal()) : Anchored(Value);
    }
  } else if (Node.is_array()) {
    for (Json &Element : Node) Element = Anchored(Element);
  }
  return Node;
}

// Values that are addresses differ between a real machine and the arena.
inline bool IsAddress(const std::string &Key, const Json &Value) {
  static const std::set<std::string> kKeys = {"address", "node", "data", "protocol", "image_handle", "buffer",
                                              "private_data", "table", "handle", "PcdKelS3LibPrivateDataPtr",
                                              "PcdKelS3LibTablePtr", "PcdKelS3SaveSmmCommBufferPtr"};
  return Value.is_string() && kKeys.count(Key) != 0;
}

// Every member the OVMF report has equals the emulator's, recursively; the
// pool's state is described differently on purpose ("memory"); Skip names
// members ("s3/smm_messages") the caller does not compare, and says why.
inline void ExpectFilledEqual(const Json &Ovmf, const Json &Image, const std::string &Path,
                              const std::set<std::string> &Skip = {}) {
  if (Ovmf.is_object()) {
    ASSERT_TRUE(Image.is_object()) << Path;
    for (const auto &[Key, Value] : Ovmf.items()) {
      if (IsAddress(Key, Value) || Key == "memory" || Key == "note" || Skip.count(Path + "/" + Key) != 0) continue;
      ASSERT_TRUE(Image.contains(Key)) << Path << "/" << Key << " is not in the emulator's report";
      ExpectFilledEqual(Value, Image[Key], Path + "/" + Key, Skip);
    }
  } else if (Ovmf.is_array()) {
    ASSERT_TRUE(Image.is_array()) << Path;
    ASSERT_EQ(Ovmf.size(), Image.size()) << Path << "\n ovmf:  " << Ovmf.dump() << "\n image: " << Image.dump();
    for (size_t Index = 0; Index < Ovmf.size(); Index++) {
      ExpectFilledEqual(Ovmf[Index], Image[Index], Path + "/" + std::to_string(Index), Skip);
    }
  } else {
    EXPECT_EQ(Ovmf, Image) << Path;
  }
}

// Firmware: the file name of the OVMF build; Skip as for ExpectFilledEqual.
inline void ExpectSameBoot(const Json &Ovmf, const Json &Image, const std::string &Firmware,
                           const std::set<std::string> &Skip = {}) {
  for (const auto &[Section, Value] : Ovmf.items()) {
    if (Section == "scenario" || Section == "engine" || Section == "trace" || Skip.count(Section) != 0) continue;
    ExpectFilledEqual(Value, Image[Section], Section, Skip);
  }
  for (const std::string &D : TraceDifferences(Ovmf["trace"], Image["trace"], Firmware)) ADD_FAILURE() << D;
}

}  // namespace dwtest
