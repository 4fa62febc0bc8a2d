// OVMF's own dispatcher running our files from the DXE volume
// (dxesim boot --engine ovmf --dispatch dxe), where the driver does not
// reach its entry: a depex that never holds. (The dispatched driver on the
// three-engine scenarios and on QEMU's own processor: ThreeEngineTest.cpp;
// the operating system after it: OsAfterDriverTest.cpp.)
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "EngineRuns.h"
#include "QemuAvailable.h"
#include "RunProgram.h"

namespace {

using Json = nlohmann::ordered_json;

dwtest::EngineRun DispatchDefault(std::vector<std::string> More) {
  std::vector<std::string> Args = {DXESIM_PATH, "boot", "--json", "--engine", "ovmf", "--dispatch", "dxe"};
  Args.insert(Args.end(), More.begin(), More.end());
  const dwtest::ProgramRun Ran = dwtest::RunProgram(Args);
  return {Ran.Status, Json::parse(Ran.Out, nullptr, false), Ran.Err};
}

// The test-only file holds the shipped image behind a depex naming a protocol
// nobody installs: the core discovers it with the volume and never loads it,
// the boot goes on to our boot option, and the report names the term.
TEST(DispatchDxe, ADepexThatNeverHoldsLeavesTheFileDiscoveredAndNotDispatched) {
  dwtest::SkipOrFailWithoutQemu();
  if (IsSkipped()) return;
  const dwtest::EngineRun B = DispatchDefault({"--driver-ffs", DWDXE_DEPEX_NEVER_HOLDS_FFS});
  ASSERT_FALSE(B.Report.is_discarded()) << B.Errors;
  EXPECT_EQ(B.Status, 0) << B.Errors;
  const Json &Driver = B.Report["engine"]["dispatch"]["driver"];
  EXPECT_EQ(Driver["file"], "4CEA8074-45EE-49D3-BB71-B15C6DEA575D");
  EXPECT_EQ(Driver["depex"], "PUSH 35E88F9C-E725-4253-9A32-9E712AC73C76 END");
  EXPECT_EQ(Driver["dispatched"], false);
  EXPECT_EQ(Driver["failed_terms"],
            Json::array({"PUSH 35E88F9C-E725-4253-9A32-9E712AC73C76: no such protocol was installed (EFI_NOT_FOUND)"}));
  EXPECT_EQ(B.Report["engine"]["dispatch"]["ready_to_boot"]["our_boot_option_started"], true);
  EXPECT_EQ(B.Report["timeline"][0]["action"], "load driver");
  EXPECT_EQ(B.Report["timeline"][0]["ran"], false);
  EXPECT_TRUE(B.Report["timeline"][0].contains("why"));
  EXPECT_TRUE(B.Report["outcome"]["driver_entries"].empty());
  EXPECT_EQ(B.Report["heap_buffer_list"]["installed"], false);
  EXPECT_TRUE(B.Report["engine"]["problems"].empty()) << B.Report["engine"]["problems"].dump();
}

}  // namespace
