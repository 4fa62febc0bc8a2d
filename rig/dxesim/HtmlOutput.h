// --html FILE: a page written whole or not at all; a failure is the runner's
// (exit status 1), named with the option.
#pragma once

#include <string>

namespace dxesim {

void WriteHtmlPage(const std::string &Path, const std::string &Page);

}  // namespace dxesim
