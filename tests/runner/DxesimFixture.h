// What the runner's tests share: a private folder per test and dxesim run
// from an argument vector, its status and what it printed.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "RunProgram.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

namespace dwtest {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Result = ProgramRun;
using support::ReadText;

inline std::string Quote(const std::string &Arg) {
  std::string Out = "'";
  for (char C : Arg) Out += C == '\'' ? std::string("'\\''") : std::string(1, C);
  return Out + "'";
}

// A private directory for one test's files, removed afterwards, whether the
// test passed, failed or was ended by a signal.
class DxesimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch = std::make_unique<support::ScratchDir>(std::string("dxesim-test-") +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    Dir = Scratch->Path();
  }
  void TearDown() override { Scratch.reset(); }

  Result Run(const std::vector<std::string> &Args, const std::vector<std::string> &Env = {}) {
    std::vector<std::string> Argv = {DXESIM_PATH};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    return dwtest::RunProgram(Argv, std::chrono::seconds(600), Env);
  }
  std::string Write(const std::string &Name, const std::string &Text) {
    std::ofstream(Dir / Name, std::ios::binary) << Text;
    return (Dir / Name).string();
  }
  static std::string Aml(const std::string &Stem) { return std::string(DWDXE_AML_DIR) + "/" + Stem + ".aml"; }
  static std::string Scenario(const std::string &Name) { return std::string(DXESIM_SCENARIO_DIR) + "/" + Name; }

  Json BootJson(const std::vector<std::string> &Args, int ExpectedStatus = 0) {
    std::vector<std::string> All = {"boot"};
    All.insert(All.end(), Args.begin(), Args.end());
    All.push_back("--json");
    Result R = Run(All);
    EXPECT_EQ(R.Status, ExpectedStatus) << R.Err;
    EXPECT_EQ(R.Err, "");
    return Json::parse(R.Out);
  }

  std::unique_ptr<support::ScratchDir> Scratch;
  fs::path Dir;
};

}  // namespace dwtest
