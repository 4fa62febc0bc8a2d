// The report's HTML page in a real browser: dxesim boot --html for a few
// boots (the default platform with its trace, a machine stop, a hostile
// scenario), and dxesim aml check --html, each opened in headless Chromium:
// nothing logged as an error, no request leaving the page, the windows drawn
// where the record puts them (read back from the DOM), text that came from
// the scenario kept as text; a screenshot of each under build/pages/.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ChromiumBrowser.h"
#include "RunProgram.h"

namespace {

using Json = nlohmann::json;

const std::filesystem::path kPages = std::filesystem::path(DWDXE_BINARY_DIR) / "pages";

struct Page {
  std::filesystem::path Html;
  Json Report;  // the same boot's --json
  int Status = -1;
};

// Boots with --json and --html FILE; the page lands in build/pages/.
Page Boot(const std::string &Name, std::vector<std::string> Args) {
  std::filesystem::create_directories(kPages);
  Page P{kPages / (Name + ".html"), {}, -1};
  std::filesystem::remove(P.Html);
  Args.insert(Args.begin(), {DXESIM_PATH, "boot"});
  Args.insert(Args.end(), {"--json", "--html", P.Html.string()});
  const dwtest::ProgramRun Run = dwtest::RunProgram(Args, std::chrono::seconds(120));
  P.Status = Run.Status;
  P.Report = Json::parse(Run.Out, nullptr, false);
  EXPECT_FALSE(P.Report.is_discarded()) << Run.Err;
  EXPECT_TRUE(std::filesystem::exists(P.Html)) << Run.Err;
  return P;
}

uint64_t Number(const Json &HexText) { return std::stoull(HexText.get<std::string>(), nullptr, 16); }

// The page loads with no error and asks for nothing; a screenshot at a
// desktop width and one in a narrow window, which must not scroll sideways.
void OpenCleanly(dwtest::ChromiumSession &Browser, const Page &P, const std::string &Name) {
  for (const int Width : {1200, 400}) {
    const dwtest::PageLoad Load = Browser.Open(P.Html, Width, 900);
    EXPECT_TRUE(Load.ConsoleErrors.empty()) << testing::PrintToString(Load.ConsoleErrors);
    EXPECT_TRUE(Load.Requests.empty()) << testing::PrintToString(Load.Requests);
    EXPECT_LE(Browser.Evaluate("document.documentElement.scrollWidth").get<int>(), Width) << "at " << Width << " px";
    Browser.Screenshot(kPages / (Name + (Width < 1000 ? "-narrow" : "") + ".png"));
  }
}

// Every window rectangle of the map, with its geometry as drawn.
constexpr char kWindowRects[] = R"js(
  [...document.querySelectorAll('#gcd-map rect.window')].map(r => {
    const b = r.getBoundingClientRect();
    return {row: r.dataset.row, base: r.dataset.base, length: r.dataset.length, left: b.left, right: b.right};
  }))js";
// The stretches of the map's axis (its ruler), with the addresses they start and end at.
constexpr char kAxis[] = R"js(
  [...document.querySelectorAll('#gcd-map rect.axis-piece')].map(r => {
    const b = r.getBoundingClientRect();
    return {base: r.dataset.base, end: r.dataset.end, left: b.left, right: b.right};
  }))js";
constexpr char kWholeBar[] = R"js(
  (() => { const bar = document.querySelector('#gcd-map rect.whole-width').getBoundingClientRect();
           return [...document.querySelectorAll('#gcd-map rect.window-whole')].map(r => {
             const b = r.getBoundingClientRect();
             return {base: r.dataset.base, top: r.dataset.top, at: (b.left - bar.left) / bar.width}; }); })())js";

// The map's axis runs left to right in address order without gaps, and each
// window of the record's GCD section is drawn, before and after, from where
// the axis has its base to where it has its end; on the whole-width bar it
// lies at base / 2^N.
void WindowsWhereTheRecordSays(dwtest::ChromiumSession &Browser, const Json &Report) {
  const Json Rects = Browser.Evaluate(kWindowRects), Axis = Browser.Evaluate(kAxis), Whole = Browser.Evaluate(kWholeBar);
  ASSERT_FALSE(Axis.empty());
  for (size_t I = 1; I < Axis.size(); I++) {
    EXPECT_EQ(Axis[I]["base"], Axis[I - 1]["end"]);
    EXPECT_NEAR(Axis[I]["left"].get<double>(), Axis[I - 1]["right"].get<double>(), 0.5);
    EXPECT_GT(Axis[I]["right"].get<double>(), Axis[I]["left"].get<double>());
  }
  ASSERT_FALSE(Report["gcd_windows"].empty());
  for (const Json &W : Report["gcd_windows"]) {
    const uint64_t Base = Number(W["base"]), End = Base + Number(W["length"]);
    for (const char *Row : {"before", "after"}) {
      const auto Rect = std::find_if(Rects.begin(), Rects.end(), [&](const Json &R) { return R["row"] == Row && Number(R["base"]) == Base; });
      ASSERT_NE(Rect, Rects.end()) << "no window rectangle at " << W["base"] << " " << Row;
      EXPECT_EQ(Number((*Rect)["length"]), End - Base);
      const auto Starts = std::find_if(Axis.begin(), Axis.end(), [&](const Json &P) { return Number(P["base"]) == Base; });
      const auto Ends = std::find_if(Axis.begin(), Axis.end(), [&](const Json &P) { return Number(P["end"]) == End; });
      ASSERT_TRUE(Starts != Axis.end() && Ends != Axis.end()) << "the axis does not break at window " << W["base"];
      EXPECT_NEAR((*Rect)["left"].get<double>(), (*Starts)["left"].get<double>(), 0.5) << W["base"] << " " << Row;
      EXPECT_NEAR((*Rect)["right"].get<double>(), (*Ends)["right"].get<double>(), 0.5) << W["base"] << " " << Row;
    }
    const auto Mark = std::find_if(Whole.begin(), Whole.end(), [&](const Json &R) { return Number(R["base"]) == Base; });
    ASSERT_NE(Mark, Whole.end());
    const double Top = std::ldexp(1.0, static_cast<int>(std::log2(static_cast<double>(Number((*Mark)["top"])))));
    EXPECT_NEAR((*Mark)["at"].get<double>(), static_cast<double>(Base) / Top, 0.002) << W["base"];
  }
}

TEST(HtmlPage, TheDefaultBootWithItsTrace) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  const Page P = Boot("default-boot", {"--trace"});
  ASSERT_EQ(P.Status, 0);
  OpenCleanly(Browser, P, "default-boot");
  WindowsWhereTheRecordSays(Browser, P.Report);
  // Every platform call is in the page's text, with its result.
  const Json Trace = P.Report["trace"];
  EXPECT_EQ(Browser.Evaluate("document.querySelectorAll('table.trace tbody tr').length").get<size_t>(), Trace.size());
  EXPECT_EQ(Browser.Evaluate("document.querySelectorAll('#timeline line.call').length").get<size_t>(), Trace.size());
  // The DSDT's checksum byte is boxed in the hex view; each changed name's value bytes are marked.
  EXPECT_GE(Browser.Evaluate("document.querySelectorAll('pre.hex mark.checksum').length").get<int>(), 2);
  EXPECT_GT(Browser.Evaluate("document.querySelectorAll('pre.hex mark:not(.checksum)').length").get<int>(), 0);
  // As printed: the contents list goes, the drawings stay.
  Browser.Media("print");
  EXPECT_EQ(Browser.Evaluate("getComputedStyle(document.querySelector('nav')).display"), "none");
  EXPECT_GT(Browser.Evaluate("document.querySelector('#gcd-map svg').getBoundingClientRect().width").get<double>(), 0);
  Browser.Screenshot(kPages / "default-boot-print.png");
  Browser.Media("");
}

TEST(HtmlPage, AMachineStopIsMarked) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  const Page P = Boot("stop", {DXESIM_SCENARIO_DIR "/mmcfg-disabled-stop.json"});
  ASSERT_EQ(P.Status, 3);
  OpenCleanly(Browser, P, "stop");
  const std::string Summary = Browser.Evaluate("document.getElementById('summary').textContent");
  EXPECT_NE(Summary.find("STOPPED THE MACHINE with stop code " + P.Report["outcome"]["stop_code"].get<std::string>()), std::string::npos) << Summary;
  EXPECT_EQ(Browser.Evaluate("document.querySelectorAll('#timeline .end-mark[data-kind=stop]').length").get<int>(), 1);
}

}  // namespace

namespace {

std::vector<uint8_t> ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// A DSDT whose OEM id and OEM table id are markup, checksum set again.
void WriteHostileDsdt(const std::filesystem::path &Path) {
  std::vector<uint8_t> T = ReadBytes(std::string(DWDXE_AML_DIR) + "/windows-dword.aml");
  ASSERT_GE(T.size(), 36u);
  const std::string Oem = "<b>&\"'", Table = "<script>";
  std::copy(Oem.begin(), Oem.end(), T.begin() + 10);
  std::copy(Table.begin(), Table.end(), T.begin() + 16);
  uint8_t Sum = 0;
  T[9] = 0;
  for (const uint8_t B : T) Sum = static_cast<uint8_t>(Sum + B);
  T[9] = static_cast<uint8_t>(0x100 - Sum);
  std::ofstream(Path, std::ios::binary).write(reinterpret_cast<const char *>(T.data()), static_cast<std::streamsize>(T.size()));
}

// What a page must never hold, whatever the scenario wrote: an element the
// page did not make (a script, an image, a frame) or an event handler.
constexpr char kInjected[] = R"js(
  ({scripts: document.querySelectorAll('script, img, iframe, object, embed, link').length,
    handlers: [...document.querySelectorAll('*')].filter(e => [...e.attributes].some(a => a.name.startsWith('on'))).length,
    title: document.title, text: document.body.textContent}))js";

void NothingInjected(dwtest::ChromiumSession &Browser, const std::vector<std::string> &Shown) {
  const Json Page = Browser.Evaluate(kInjected);
  EXPECT_EQ(Page["scripts"], 0);
  EXPECT_EQ(Page["handlers"], 0);
  const std::string Text = Page["title"].get<std::string>() + Page["text"].get<std::string>();
  for (const std::string &S : Shown) EXPECT_NE(Text.find(S), std::string::npos) << "not shown as text: " << S;
}

// Markup in a scenario's file name and description, and in the DSDT's OEM
// ids, stays text: on the boot's page and on the check's.
TEST(HtmlPage, HostileStringsStayText) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  support::ScratchDir Dir("dwdxe-hostile");
  const std::string Name = "<img src=x onerror=alert(1)>";
  const auto Aml = Dir.Path() / (Name + ".aml");
  WriteHostileDsdt(Aml);
  const auto Scenario = Dir.Path() / (Name + ".json");
  std::ofstream(Scenario) << R"({"description": "</title><script>alert('x')</script><svg onload=alert(2)>"})";
  const Page P = Boot("hostile", {Scenario.string(), "--dsdt", Aml.string()});
  ASSERT_EQ(P.Status, 0);
  OpenCleanly(Browser, P, "hostile");
  NothingInjected(Browser, {Name, "</title><script>alert('x')</script><svg onload=alert(2)>"});

  const auto CheckPage = kPages / "hostile-check.html";
  const dwtest::ProgramRun Check = dwtest::RunProgram({DXESIM_PATH, "aml", "check", Aml.string(), "--html", CheckPage.string()});
  ASSERT_EQ(Check.Status, 0) << Check.Err;
  OpenCleanly(Browser, {CheckPage, {}, 0}, "hostile-check");
  NothingInjected(Browser, {Name, "<b>&\"'", "<script>"});
}

// The check's page: each name with what a boot does, its data object drawn
// at the offset the check gives.
TEST(HtmlPage, TheChecksPage) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  std::filesystem::create_directories(kPages);
  const auto Html = kPages / "aml-check.html";
  const std::string Aml = std::string(DWDXE_AML_DIR) + "/windows-mixed.aml";
  const dwtest::ProgramRun Run = dwtest::RunProgram({DXESIM_PATH, "aml", "check", Aml, "--json", "--html", Html.string()});
  const Json Report = Json::parse(Run.Out);
  OpenCleanly(Browser, {Html, Report, Run.Status}, "aml-check");
  const Json Marks = Browser.Evaluate("[...document.querySelectorAll('#aml-names line.name-mark')].map(l => l.dataset.offset)");
  for (const Json &N : Report["names"]) {
    if (!N["found"].get<bool>()) continue;
    EXPECT_NE(std::find(Marks.begin(), Marks.end(), N["data_object_offset"]), Marks.end()) << N["name"];
  }
  const std::string Text = Browser.Evaluate("document.getElementById('names').textContent");
  for (const Json &N : Report["names"]) EXPECT_NE(Text.find(N["name"].get<std::string>()), std::string::npos);
  EXPECT_EQ(Browser.Evaluate("document.querySelectorAll('#warnings li').length").get<size_t>(), Report["warning_count"].get<size_t>());
}

}  // namespace

#ifdef DWDXE_OVMFHARNESS_EFI
#include "dxesim/Scenario.h"
#include "dxesim/ScenarioApply.h"
#include "engines/Engines.h"
#include "engines/ovmf/HarnessLog.h"
#include "engines/ovmf/OvmfReport.h"
#include "report/HtmlReport.h"
#include "report/ReportJson.h"

namespace {

std::string FixtureText(const std::string &Name) {
  std::ifstream In(std::filesystem::path(DWDXE_OVMF_FIXTURE_DIR) / Name);
  return {std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>()};
}

// An OVMF boot's page from its recorded harness console (no QEMU): the engine
// part with what real firmware does not show, the windows where the record
// puts them.
TEST(HtmlPage, AnOvmfBootFromItsRecordedHarnessLog) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  const dxesim::PreparedScenario Prepared = dxesim::Prepare(dxesim::LoadScenario(DXESIM_SCENARIO_DIR "/ovmf-q35-os-table.json"));
  sim::Machine Machine(dxesim::PlatformConfigFor(Prepared.Spec).Machine);
  ovmf::OvmfBootResult Boot;
  Boot.Debugcon = FixtureText("harness-os-table.debugcon");
  Boot.Serial = FixtureText("harness-os-table.serial");
  Boot.Log = ovmf::ParseHarnessLog(Boot.Debugcon);
  ASSERT_TRUE(Boot.Log.Done) << "the recorded log is not a whole boot";
  const report::BootRecord Record = dxesim::RecordOvmfBoot(
      {engines::EngineFor(engines::EngineId::Ovmf), Prepared, Boot, Machine, "/usr/share/OVMF/OVMF_CODE_4M.fd", false});
  std::filesystem::create_directories(kPages);
  const Page P{kPages / "ovmf.html", report::ReportJson(Record), 0};
  std::ofstream(P.Html) << report::RenderReportHtml(Record);
  OpenCleanly(Browser, P, "ovmf");
  WindowsWhereTheRecordSays(Browser, P.Report);
  const std::string Engine = Browser.Evaluate("document.getElementById('engine').textContent");
  for (const Json &N : P.Report["engine"]["not_filled"]) {
    EXPECT_NE(Engine.find(N["section"].get<std::string>()), std::string::npos) << N["section"];
  }
  // The operating system's view: each name as published and as the OS read it.
  const std::string Os = Browser.Evaluate("document.getElementById('operating-system').textContent");
  ASSERT_TRUE(P.Report["operating_system"].contains("names")) << P.Report["operating_system"].dump();
  for (const Json &N : P.Report["operating_system"]["names"]) {
    EXPECT_NE(Os.find(N["name"].get<std::string>()), std::string::npos);
  }
  EXPECT_EQ(Os.find("DISAGREE"), std::string::npos) << Os;
}

}  // namespace
#endif
