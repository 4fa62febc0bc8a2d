/*
 * Lays address ranges side by side on a drawing and turns addresses into horizontal positions. Fit
 * sorts the boundaries, chooses linear or broken from the spread of sizes, and shares the width
 * out by weight; X then interpolates inside the piece that holds the address. X relies on the
 * pieces being in order, touching and never empty, which Fit ensures.
 */
#include "MapAxis.h"

#include <algorithm>
#include <cmath>

namespace report::html {

namespace {

double Size(const AxisPiece &P) { return static_cast<double>(P.End - P.Base); }

// Each range's share of the width: its size on a linear axis, one plus the
// binary orders of magnitude it is above the smallest on a broken one.
std::vector<double> Weights(const std::vector<AxisPiece> &Pieces, AxisKind Kind) {
  double Smallest = Size(Pieces.front());
  for (const AxisPiece &P : Pieces) Smallest = std::min(Smallest, Size(P));
  std::vector<double> Out;
  // With sizes of 16 MiB and 64 GiB the ratio is 4096, so the weights are 1 and 1 + 12 = 13. The
  // added 1 keeps the smallest range from getting no width.
  for (const AxisPiece &P : Pieces) Out.push_back(Kind == AxisKind::Linear ? Size(P) : 1 + std::log2(Size(P) / Smallest));
  return Out;
}

AxisKind KindFor(const std::vector<AxisPiece> &Pieces) {
  double Smallest = Size(Pieces.front()), Largest = Smallest;
  for (const AxisPiece &P : Pieces) {
    Smallest = std::min(Smallest, Size(P));
    Largest = std::max(Largest, Size(P));
  }
  // A ratio of exactly 64 still gives a linear axis.
  return Largest / Smallest > MapAxis::kLinearSpread ? AxisKind::Broken : AxisKind::Linear;
}

}  // namespace

std::optional<MapAxis> MapAxis::Fit(std::vector<Wide> Boundaries, double X0, double Width) {
  std::sort(Boundaries.begin(), Boundaries.end());
  // Equal boundaries would make a range of size zero, which the divisions by a size could not
  // take.
  Boundaries.erase(std::unique(Boundaries.begin(), Boundaries.end()), Boundaries.end());
  if (Boundaries.size() < 2) return std::nullopt;
  MapAxis Axis;
  for (size_t I = 0; I + 1 < Boundaries.size(); I++) Axis.Pieces_.push_back({Boundaries[I], Boundaries[I + 1], 0, 0});
  Axis.Kind_ = KindFor(Axis.Pieces_);
  const std::vector<double> W = Weights(Axis.Pieces_, Axis.Kind_);
  double Total = 0;
  for (double V : W) Total += V;
  double At = X0, Sum = 0;
  for (size_t I = 0; I < Axis.Pieces_.size(); I++) {
    Sum += W[I];
    Axis.Pieces_[I].X0 = At;
    // Computed from the running sum, not by adding widths, so rounding errors do not pile up; the
    // next piece starts at this same value.
    At = X0 + Width * (Sum / Total);
    Axis.Pieces_[I].X1 = At;
  }
  Axis.Pieces_.back().X1 = X0 + Width;  // no rounding gap at the end
  return Axis;
}

double MapAxis::X(Wide Address) const {
  if (Address <= Pieces_.front().Base) return Pieces_.front().X0;
  if (Address >= Pieces_.back().End) return Pieces_.back().X1;
  // Finds the first piece whose end lies above the address, so an address on a shared boundary
  // belongs to the piece that starts there.
  const auto Piece = std::upper_bound(Pieces_.begin(), Pieces_.end(), Address,
                                      [](Wide A, const AxisPiece &P) { return A < P.End; });
  const double Fraction = static_cast<double>(Address - Piece->Base) / Size(*Piece);
  return Piece->X0 + Fraction * (Piece->X1 - Piece->X0);
}

Wide AddressWidthTop(Wide TopEnd) {
  // A top end of 2^32 + 1 gives 2^33. Doubling stops at 2^64, which the 128-bit type still holds.
  Wide Top = Wide(1) << 32;
  while (Top < TopEnd && Top < (Wide(1) << 64)) Top <<= 1;
  return Top;
}

unsigned Log2(Wide PowerOfTwo) {
  unsigned Bits = 0;
  while (PowerOfTwo > 1) {
    PowerOfTwo >>= 1;
    Bits++;
  }
  return Bits;
}

}  // namespace report::html
