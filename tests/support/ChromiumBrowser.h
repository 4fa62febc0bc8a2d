// The one headless Chromium a page test binary shares (starting one takes a
// second or two): started on first use, ended when the binary exits. Without
// chromium (PATH, or DWDXE_CHROMIUM) a test skips loudly, and fails under
// CI=true, where scripts/setup.sh installs it.
#pragma once

#include <memory>

#include "ChromiumSession.h"
#include "LoudSkip.h"

namespace dwtest {

// Null when there is no chromium to start.
inline ChromiumSession *SharedBrowser() {
  static std::unique_ptr<ChromiumSession> Browser;
  static bool Tried = false;
  if (!Tried) {
    Tried = true;
    if (const std::optional<std::filesystem::path> Binary = FindChromium()) Browser = std::make_unique<ChromiumSession>(*Binary);
  }
  return Browser.get();
}

}  // namespace dwtest

// Declares Var, the shared browser, or skips the test loudly.
#define DWDXE_BROWSER_OR_SKIP(Var)                                                            \
  dwtest::ChromiumSession *const Var##Shared_ = dwtest::SharedBrowser();                     \
  if (Var##Shared_ == nullptr) DWDXE_SKIP_LOUDLY("no chromium on PATH and DWDXE_CHROMIUM unset"); \
  dwtest::ChromiumSession &Var = *Var##Shared_
