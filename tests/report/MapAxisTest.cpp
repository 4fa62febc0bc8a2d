// The address axis of the memory-map drawings: linear where the ranges are of
// a size, broken where they differ by orders of magnitude, exact at every
// boundary, monotone, and exact up to 2^64.
#include <gtest/gtest.h>

#include "report/MapAxis.h"

namespace {

using report::html::AxisKind;
using report::html::MapAxis;
using report::html::Wide;

constexpr Wide kGiB = Wide(1) << 30;
constexpr Wide kMiB = Wide(1) << 20;

struct AxisCase {
  const char *Name;
  std::vector<Wide> Boundaries;
  AxisKind Kind;
};

class AxisCases : public testing::TestWithParam<AxisCase> {};

TEST_P(AxisCases, BoundariesLieInOrderAndTheEndsFill900Pixels) {
  const AxisCase &C = GetParam();
  const std::optional<MapAxis> Axis = MapAxis::Fit(C.Boundaries, 50, 900);
  ASSERT_TRUE(Axis);
  EXPECT_EQ(Axis->Kind(), C.Kind);
  std::vector<Wide> Sorted = C.Boundaries;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_DOUBLE_EQ(Axis->X(Sorted.front()), 50);
  EXPECT_DOUBLE_EQ(Axis->X(Sorted.back()), 950);
  for (const auto &P : Axis->Pieces()) {
    EXPECT_DOUBLE_EQ(Axis->X(P.Base), P.X0);
    EXPECT_GT(P.X1 - P.X0, 900.0 / 200) << "every range stays visible";
    // Linear within a piece: its middle address lies in its middle.
    EXPECT_NEAR(Axis->X(P.Base + (P.End - P.Base) / 2), (P.X0 + P.X1) / 2, 1e-6);
  }
  for (size_t I = 1; I < Axis->Pieces().size(); I++) EXPECT_DOUBLE_EQ(Axis->Pieces()[I].X0, Axis->Pieces()[I - 1].X1);
}

INSTANTIATE_TEST_SUITE_P(
    MapAxis, AxisCases,
    testing::Values(
        // Two 12 MiB windows between 8 MiB neighbours: linear, widths in proportion.
        AxisCase{"SimilarSizes", {0xE0000000, 0xE0800000, 0xE1400000, 0xE2000000, 0xE2800000}, AxisKind::Linear},
        // A 24 MiB window pair under 4 GiB beside 1 TiB of non-existent space.
        AxisCase{"OrdersApart", {0xC0000000, 0xE0000000, 0xE1800000, Wide(0x100000000), Wide(1) << 40}, AxisKind::Broken},
        // The whole 64-bit width, its end 2^64 included; unsorted and repeated.
        AxisCase{"WholeWidth", {Wide(1) << 64, 0, 0x1000, 0x1000, Wide(1) << 63}, AxisKind::Broken},
        AxisCase{"OneRange", {0x1000, 0x2000}, AxisKind::Linear}),
    [](const testing::TestParamInfo<AxisCase> &I) { return std::string(I.param.Name); });

TEST(MapAxis, ALinearAxisIsInProportionToSize) {
  const auto Axis = MapAxis::Fit({0, 1 * kGiB, 3 * kGiB, 4 * kGiB}, 0, 400);
  ASSERT_TRUE(Axis);
  EXPECT_EQ(Axis->Kind(), AxisKind::Linear);
  EXPECT_DOUBLE_EQ(Axis->X(1 * kGiB), 100);
  EXPECT_DOUBLE_EQ(Axis->X(3 * kGiB), 300);
  EXPECT_DOUBLE_EQ(Axis->X(2 * kGiB), 200);
}

TEST(MapAxis, ABrokenAxisGrowsWithTheLogarithmOfSize) {
  // 1 MiB, 1 GiB, 1 TiB: 0, 10 and 20 binary orders above the smallest.
  const auto Axis = MapAxis::Fit({0, 1 * kMiB, 1 * kMiB + kGiB, 1 * kMiB + kGiB + 1024 * kGiB}, 0, 330);
  ASSERT_TRUE(Axis);
  EXPECT_EQ(Axis->Kind(), AxisKind::Broken);
  const auto &P = Axis->Pieces();
  ASSERT_EQ(P.size(), 3u);
  EXPECT_NEAR(P[0].X1 - P[0].X0, 10, 1e-9);   // weight 1 of 33
  EXPECT_NEAR(P[1].X1 - P[1].X0, 110, 1e-9);  // weight 11
  EXPECT_NEAR(P[2].X1 - P[2].X0, 210, 1e-9);  // weight 21
}

TEST(MapAxis, TheSpreadAtWhichTheAxisBreaks) {
  EXPECT_EQ(MapAxis::Fit({0, 64, 64 + 64 * 64}, 0, 100)->Kind(), AxisKind::Linear);
  EXPECT_EQ(MapAxis::Fit({0, 64, 64 + 64 * 64 + 1}, 0, 100)->Kind(), AxisKind::Broken);
}

TEST(MapAxis, AddressesOutsideClampAndFewerThanTwoBoundariesGiveNoAxis) {
  const auto Axis = MapAxis::Fit({0x1000, 0x2000}, 10, 100);
  EXPECT_DOUBLE_EQ(Axis->X(0), 10);
  EXPECT_DOUBLE_EQ(Axis->X(0x9000), 110);
  EXPECT_FALSE(MapAxis::Fit({}, 0, 100));
  EXPECT_FALSE(MapAxis::Fit({0x1000, 0x1000}, 0, 100));
}

TEST(MapAxis, TheAddressWidthATopEndImplies) {
  using report::html::AddressWidthTop;
  EXPECT_EQ(AddressWidthTop(0xE0000000), Wide(1) << 32);  // at least 32 bits
  EXPECT_EQ(AddressWidthTop(Wide(1) << 36), Wide(1) << 36);
  EXPECT_EQ(AddressWidthTop((Wide(1) << 36) + 1), Wide(1) << 37);
  EXPECT_EQ(AddressWidthTop(Wide(1) << 64), Wide(1) << 64);
  EXPECT_EQ(report::html::Log2(Wide(1) << 48), 48u);
}

}  // namespace
