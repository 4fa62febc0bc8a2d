// The browser check itself: a page that logs an error, throws, or asks for
// anything beyond its own file is caught, and a clean page passes. Without
// these the page tests' "no error, no request" would prove nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "ChromiumBrowser.h"

namespace {

void Write(const std::filesystem::path &Path, const std::string &Html) { std::ofstream(Path) << Html; }

TEST(BrowserCheck, ErrorsAndRequestsOfAPageAreCaught) {
  DWDXE_BROWSER_OR_SKIP(Browser);
  support::ScratchDir Dir("dwdxe-page");
  const auto Clean = Dir.Path() / "a clean page (1).html";  // its own URL percent-encoded
  Write(Clean, "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title></head><body><p id=x>1</p></body></html>");
  const dwtest::PageLoad Good = Browser.Open(Clean);
  EXPECT_TRUE(Good.ConsoleErrors.empty()) << testing::PrintToString(Good.ConsoleErrors);
  EXPECT_TRUE(Good.Requests.empty()) << testing::PrintToString(Good.Requests);
  EXPECT_EQ(Browser.Evaluate("document.getElementById('x').textContent"), "1");

  const auto Leaky = Dir.Path() / "leaky.html";
  Write(Leaky, "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title>"
               "<link rel=stylesheet href=\"http://fonts.invalid/a.css\"></head><body>"
               "<img src=\"https://example.invalid/x.png\" alt=\"\"><img src=\"other.png\" alt=\"\">"
               "<script>console.error('boom'); undefinedFunction();</script></body></html>");
  const dwtest::PageLoad Bad = Browser.Open(Leaky);
  const std::string Requests = testing::PrintToString(Bad.Requests);
  EXPECT_NE(Requests.find("http://fonts.invalid/a.css"), std::string::npos) << Requests;
  EXPECT_NE(Requests.find("https://example.invalid/x.png"), std::string::npos) << Requests;
  EXPECT_NE(Requests.find("other.png"), std::string::npos) << "a file beside the page is a request too: " << Requests;
  const std::string Errors = testing::PrintToString(Bad.ConsoleErrors);
  EXPECT_NE(Errors.find("boom"), std::string::npos) << Errors;
  EXPECT_NE(Errors.find("undefinedFunction"), std::string::npos) << Errors;
}

// Chromium puts a folder for its singleton socket in the temporary folder
// (org.chromium.Chromium.*); a browser of the tests leaves none there.
std::set<std::string> ChromiumFolders() {
  std::set<std::string> Names;
  for (const auto &E : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    if (E.path().filename().string().rfind("org.chromium.", 0) == 0) Names.insert(E.path().filename().string());
  }
  return Names;
}

TEST(BrowserCheck, ABrowserLeavesNothingInTheTemporaryFolder) {
  const std::set<std::string> Before = ChromiumFolders();
  {
    DWDXE_BROWSER_OR_SKIP(Shared);  // skips loudly without a browser
    dwtest::ChromiumSession Browser(*dwtest::FindChromium());  // one of its own, started and ended here
    support::ScratchDir Dir("dwdxe-page");
    Write(Dir.Path() / "p.html", "<!DOCTYPE html><html><head><meta charset=utf-8><title>t</title></head><body></body></html>");
    EXPECT_TRUE(Browser.Open(Dir.Path() / "p.html").ConsoleErrors.empty());
  }
  std::set<std::string> New;
  for (const std::string &Name : ChromiumFolders()) {
    if (!Before.count(Name)) New.insert(Name);
  }
  EXPECT_TRUE(New.empty()) << testing::PrintToString(New);
}

}  // namespace
