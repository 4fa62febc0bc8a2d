/*
 * Hands a finished page to the file writer as raw bytes and turns a failed write into a
 * RunnerError naming the path.
 */
#include "HtmlOutput.h"

#include <cstdint>
#include <span>

#include "support/Files.h"
#include "support/RunnerError.h"

namespace dxesim {

void WriteHtmlPage(const std::string &Path, const std::string &Page) {
  if (!support::WriteFileBytes(Path, std::span(reinterpret_cast<const uint8_t *>(Page.data()), Page.size()))) {
    throw support::RunnerError(Path + ": cannot write the HTML page (--html)");
  }
}

}  // namespace dxesim
