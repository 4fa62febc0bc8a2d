// The horizontal axis of an address-map drawing: address ranges laid side by
// side, each drawn linearly within itself. Where the ranges are of a size, the
// axis is linear (width in proportion to size); where they differ by orders of
// magnitude (a 24 MiB window in a terabyte of non-existent space), it is
// broken: each range gets a width that grows with the logarithm of its size,
// so that the smallest stays visible and the largest does not swallow the
// drawing. Addresses up to 2^64 (a map's top end) are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace report::html {

using Wide = unsigned __int128;  // an address or an end address, 2^64 included

enum class AxisKind { Linear, Broken };

struct AxisPiece {
  Wide Base = 0, End = 0;  // [Base, End)
  double X0 = 0, X1 = 0;   // where it is drawn
};

class MapAxis {
 public:
  // The ranges between consecutive boundaries (sorted and made unique here),
  // drawn from X0 over Width. None with fewer than two distinct boundaries.
  static std::optional<MapAxis> Fit(std::vector<Wide> Boundaries, double X0, double Width);

  // Where an address lies; addresses outside the axis clamp to its ends.
  double X(Wide Address) const;
  AxisKind Kind() const { return Kind_; }
  const std::vector<AxisPiece> &Pieces() const { return Pieces_; }

  // Ranges whose sizes differ by more than this factor get a broken axis.
  static constexpr double kLinearSpread = 64;

 private:
  AxisKind Kind_ = AxisKind::Linear;
  std::vector<AxisPiece> Pieces_;
};

// The smallest power of two at or above the address (the whole address width
// a map's top end implies), at least 2^32.
Wide AddressWidthTop(Wide TopEnd);
unsigned Log2(Wide PowerOfTwo);

}  // namespace report::html
