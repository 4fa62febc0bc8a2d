// dxesim --html without a browser: the page is one file that names nothing
// outside itself (no source, no link but to its own sections, no style
// import, fills only from its own patterns), is written whole beside the
// report on every ending, and a page that cannot be written is the runner's
// failure, named with the option.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "RunProgram.h"
#include "support/ChildProcess.h"
#include "support/ScratchDir.h"
#include "support/Files.h"

namespace {

struct HtmlRun {
  dwtest::ProgramRun Run;
  std::string Page;
};

HtmlRun RunWithHtml(std::vector<std::string> Args, const std::filesystem::path &Html) {
  Args.push_back("--html");
  Args.push_back(Html.string());
  Args.insert(Args.begin(), DXESIM_PATH);
  HtmlRun R{dwtest::RunProgram(Args, std::chrono::seconds(120)), ""};
  R.Page = support::ReadText(Html);
  return R;
}

void SelfContained(const std::string &Page) {
  ASSERT_FALSE(Page.empty());
  EXPECT_EQ(Page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(Page.find("</html>"), std::string::npos) << "cut short";
  for (const char *Outside : {"src=", "<script", "<link", "@import", "@font-face", "<iframe", "<img"}) {
    EXPECT_EQ(Page.find(Outside), std::string::npos) << Outside;
  }
  const std::regex Href("href=\"([^\"]*)\""), Url("url\\(([^)]*)\\)");
  for (auto I = std::sregex_iterator(Page.begin(), Page.end(), Href); I != std::sregex_iterator(); ++I) {
    EXPECT_EQ((*I)[1].str().front(), '#') << (*I)[1];
  }
  for (auto I = std::sregex_iterator(Page.begin(), Page.end(), Url); I != std::sregex_iterator(); ++I) {
    EXPECT_EQ((*I)[1].str().front(), '#') << (*I)[1];
  }
  EXPECT_NE(Page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
}

TEST(HtmlOption, EachEndingWritesASelfContainedPageBesideTheReport) {
  support::ScratchDir Dir("dwdxe-html");
  const struct {
    std::vector<std::string> Args;
    int Status;
    const char *Shown;
  } Cases[] = {
      {{"boot", "--trace"}, 0, "boot completed"},
      {{"boot", DXESIM_SCENARIO_DIR "/mmcfg-disabled-stop.json", "--json"}, 3, "STOPPED THE MACHINE with stop code 0x000A0876"},
      {{"aml", "check", std::string(DWDXE_AML_DIR) + "/windows-narrow.aml"}, 4, "warning(s)"},
  };
  for (const auto &C : Cases) {
    const HtmlRun R = RunWithHtml(C.Args, Dir.Path() / "page.html");
    EXPECT_EQ(R.Run.Status, C.Status) << R.Run.Err;
    EXPECT_FALSE(R.Run.Out.empty()) << "the report still goes to standard output";
    SelfContained(R.Page);
    EXPECT_NE(R.Page.find(C.Shown), std::string::npos) << C.Args[0];
  }
}

// A driver fault ends the page's timeline with its triangle and the fault's
// facts (the access, the address, the source function) in a table.
TEST(HtmlOption, ADriverFaultIsMarked) {
  support::ScratchDir Dir("dwdxe-html");
  nlohmann::json Spec = nlohmann::json::parse(dwtest::RunProgram({DXESIM_PATH, "scenario", "--default"}).Out);
  Spec["pcds"]["PcdKelS3LibPrivateDataPtr"] = "0xDEAD0000";
  std::ofstream(Dir.Path() / "fault.json") << Spec.dump();
  const HtmlRun R = RunWithHtml({"boot", (Dir.Path() / "fault.json").string()}, Dir.Path() / "page.html");
  EXPECT_EQ(R.Run.Status, 5) << R.Run.Err;
  SelfContained(R.Page);
  EXPECT_NE(R.Page.find("the driver FAULTED: write of 0xDEAD0008 at CreateTable (load 1)"), std::string::npos);
  EXPECT_NE(R.Page.find("class=\"end-mark\" data-kind=\"fault\""), std::string::npos);
  EXPECT_NE(R.Page.find("<td>0xDEAD0008</td>"), std::string::npos) << "the fault's address in the fault table";
}

TEST(HtmlOption, APageThatCannotBeWrittenFailsTheRunnerAndNamesIt) {
  const HtmlRun R = RunWithHtml({"boot"}, "/nonexistent-dir/page.html");
  EXPECT_EQ(R.Run.Status, 1);
  EXPECT_NE(R.Run.Err.find("/nonexistent-dir/page.html: cannot write the HTML page (--html)"), std::string::npos) << R.Run.Err;
  const dwtest::ProgramRun Missing = dwtest::RunProgram({DXESIM_PATH, "boot", "--html"});
  EXPECT_EQ(Missing.Status, 2) << Missing.Err;
}

}  // namespace
