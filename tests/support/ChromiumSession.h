// A page opened in headless Chromium through the DevTools protocol: what the
// page logged as an error, every request it made beyond its own file, its DOM
// read back by script, and a screenshot of the whole page.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChromiumProcess.h"

namespace dwtest {

struct PageLoad {
  std::vector<std::string> ConsoleErrors;  // console errors and warnings, exceptions, browser log errors
  std::vector<std::string> Requests;       // every URL requested other than the page's own file
};

class ChromiumSession {
 public:
  // Throws support::RunnerError when the browser does not start or answer.
  explicit ChromiumSession(const std::filesystem::path &Binary);

  // Opens the file at the given viewport width (CSS pixels) and waits for its
  // load event.
  PageLoad Open(const std::filesystem::path &Html, int Width = 1200, int Height = 900);
  // The value of a script expression in the page (by value: JSON).
  nlohmann::json Evaluate(const std::string &Expression);
  // The whole page, not only the viewport, as PNG.
  void Screenshot(const std::filesystem::path &Png);
  // The CSS media the page is shown for: "print", or "" for the screen.
  void Media(const std::string &Type);

 private:
  nlohmann::json Call(const std::string &Method, const nlohmann::json &Params = nlohmann::json::object(),
                      bool InPage = true);
  void Note(const nlohmann::json &Event);

  ChromiumProcess Browser_;
  std::string Session_;
  uint64_t NextId_ = 1;
  std::string PageUrl_;
  bool Loaded_ = false;
  PageLoad Seen_;
};

// Decodes standard base64 (the protocol's binary data); throws on bad input.
std::string DecodeBase64(const std::string &Text);

}  // namespace dwtest
