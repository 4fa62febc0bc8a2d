// A hex view for the page: rows of 16 bytes of one or more versions of the
// same bytes (before and after), each byte's mark chosen by the caller, an
// ellipsis where rows are left out, the printable characters beside.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace report::html {

struct HexVersion {
  std::string Label;                  // "before", "after"
  const std::vector<uint8_t> *Bytes;  // not owned
};

enum class ByteMark { None, Marked, Boxed };

inline constexpr size_t kHexRow = 16;

// Rows: indexes of the 16-byte rows to show. MarkOf(Offset, Version index).
std::string HexView(const std::vector<HexVersion> &Versions, const std::set<size_t> &Rows,
                    const std::function<ByteMark(size_t, size_t)> &MarkOf, const std::string &Label);

// The row of Offset and one row of context on either side, within Size bytes.
void AddRowsAround(std::set<size_t> &Rows, size_t Offset, size_t Size);

}  // namespace report::html
