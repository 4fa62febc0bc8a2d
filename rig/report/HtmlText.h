// Text for an HTML page: whatever the scenario or the platform wrote (a
// DSDT's OEM id, a file name, a debug message) escaped so that it stays text
// in an element and in a quoted attribute, and kept valid UTF-8 (a byte that
// is not shows as \xNN, as does a control character).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace report::html {

std::string Escape(std::string_view Text);

// A size for people: "24 MiB", "4 KiB", "1 TiB" when it is a whole number
// of the unit, else its bytes ("0x1234 bytes"). Up to 2^64.
std::string SizeText(unsigned __int128 Size);

}  // namespace report::html
