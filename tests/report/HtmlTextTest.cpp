// What the page takes from a scenario or the platform stays text: markup
// characters become entities, control characters and bytes that are not
// UTF-8 show as \xNN, valid UTF-8 passes as it is.
#include <gtest/gtest.h>

#include "report/HtmlText.h"

namespace {

using report::html::Escape;

TEST(HtmlText, EscapeKeepsHostileTextText) {
  const struct {
    std::string In, Out;
  } Cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"\" onmouseover='x' a=\"", "&quot; onmouseover=&#39;x&#39; a=&quot;"},
      {"A&B", "A&amp;B"},
      {"line\nnext\ttab", "line\nnext\ttab"},
      {std::string("nul\0bel\x07" "del\x7F", 12), "nul\\x00bel\\x07del\\x7F"},
      {"\xFF\xFE<", "\\xFF\\xFE&lt;"},           // not UTF-8
      {"\xC0\xAF", "\\xC0\\xAF"},                 // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},        // a surrogate
      {"\xE2\x82", "\\xE2\\x82"},                 // cut short
      {"\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\xA7", "\xC3\xA9t\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x94\xA7"},
  };
  for (const auto &C : Cases) EXPECT_EQ(Escape(C.In), C.Out) << C.In;
}

TEST(HtmlText, SizesInTheirLargestWholeUnit) {
  using report::html::SizeText;
  EXPECT_EQ(SizeText(24 << 20), "24 MiB");
  EXPECT_EQ(SizeText(0x1000), "4 KiB");
  EXPECT_EQ(SizeText(static_cast<unsigned __int128>(1) << 40), "1 TiB");
  EXPECT_EQ(SizeText(static_cast<unsigned __int128>(1) << 64), "16 EiB");
  EXPECT_EQ(SizeText(17), "17 bytes");
  EXPECT_EQ(SizeText(0x1234), "0x1234 bytes");
  EXPECT_EQ(SizeText(0x1800), "6 KiB");
}

}  // namespace
