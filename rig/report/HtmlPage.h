// The page around a report's sections: one self-contained HTML document (its
// style inline, no script, a policy that lets it load nothing), the fill
// patterns its drawings share (so that they read in print, without colour),
// a heading, a summary and a list of contents.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace report::html {

struct PageSection {
  std::string Id, Title;
  std::string Body;  // HTML
};

// Title and Summary are text (escaped here), the summary framed heavier when
// it is an alarm (a stop, a fault); the sections' bodies are HTML.
std::string Page(std::string_view Title, std::string_view Summary, bool Alarm, const std::vector<PageSection> &Sections);

// The fill pattern ids of the shared drawings (fill="url(#...)").
namespace fill {
inline constexpr char kNonExistent[] = "fill-nonexistent";
inline constexpr char kReserved[] = "fill-reserved";
inline constexpr char kSystemMemory[] = "fill-system";
inline constexpr char kMmio[] = "fill-mmio";
inline constexpr char kOther[] = "fill-other";
inline constexpr char kChanged[] = "fill-changed";
}  // namespace fill

}  // namespace report::html
