/*
 * Checks the integer mathematics used for directions and distances. A full turn is 240 units of
 * 1.5 degrees and an orientation repeats after 120; sine and cosine are scaled by 10000. The fast
 * forms, StepDirection and IntSqrt2 or IntSqrt3, are compared with slow reference versions written
 * out here, over dense ranges and at the limits of the tables.
 */
#include "fpscan/algo/fixed_point.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qz::fpalgo {
namespace {

TEST(FixedPointTablesTest, HoldTheRoundedValues) {
  EXPECT_EQ((std::array<int32_t, 5>{SinTable()[0], SinTable()[1], SinTable()[2], SinTable()[3], SinTable()[4]}),
            (std::array<int32_t, 5>{0, 262, 523, 785, 1045}));
  EXPECT_EQ((std::array<int32_t, 5>{CosTable()[0], CosTable()[1], CosTable()[2], CosTable()[3], CosTable()[4]}),
            (std::array<int32_t, 5>{10000, 9997, 9986, 9969, 9945}));
  EXPECT_EQ(SinTable()[60], 10000);
  EXPECT_EQ(SinTable()[180], -10000);
  EXPECT_EQ(CosTable()[120], -10000);
  EXPECT_EQ(SinTable()[20], 5000);
  // The table is indexed by [dy][dx], each from 0 to 49. The cell for no difference at all holds
  // 60, which is why equal points give the direction 180 below.
  EXPECT_EQ(AtanTable()[0][0], 60);
  EXPECT_EQ(AtanTable()[0][49], 0);
  EXPECT_EQ(AtanTable()[49][0], 60);
  EXPECT_EQ(AtanTable()[7][7], 30);
  EXPECT_EQ(AtanTable()[1][49], 1);  // atan(1/49) * 120 / pi = 0.78 rounds up
  EXPECT_EQ(SquaresTable()[8192], 8192 * 8192);
}

TEST(DirectionToTest, CoversEveryQuadrantAndScalesLongDifferences) {
  struct Case {
    int32_t x0, y0, x1, y1, expected;
  };
  // Directions grow from +x towards +y. Long steps are halved until both parts fit the table:
  // (1000, 10) takes five halvings to (31, 0), so the small slope is lost and the answer is 0. For
  // (49, -1) the table gives 1 and the quadrant turns it into 240 - 1 = 239.
  const Case cases[] = {
      {0, 0, 10, 0, 0},          {0, 0, 0, 10, 60},  {0, 0, -10, 0, 120},      {0, 0, 0, -10, 180},
      {0, 0, 10, -10, 210},      {0, 0, 10, 10, 30}, {0, 0, -10, 10, 90},      {0, 0, -10, -10, 150},
      {0, 0, 1000, 10, 0},       {5, 5, 5, 5, 180},  {100, 100, 99, 100, 120}, {0, 0, 49, -1, 239},
      {0, 0, -3000, -3000, 150},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DirectionTo(c.x0, c.y0, c.x1, c.y1), c.expected) << c.x1 - c.x0 << "," << c.y1 - c.y0;
  }
}

// Halving both differences until both are below 50, as the helper is
// described, for every step of a square round the origin and a few long ones.
TEST(DirectionToTest, FindsTheHalvingsOfTheLongerDifferenceAtOnce) {
  auto halving = [](int64_t dx, int64_t dy) {
    int64_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    while (ax > 49 || ay > 49) ax >>= 1, ay >>= 1;
    const int32_t g = AtanTable()[ay][ax];
    return ModDirection(dx > 0 ? (dy >= 0 ? g : kFullTurn - g) : (dy > 0 ? kHalfTurn - g : kHalfTurn + g));
  };
  const AtanTableType& atan = AtanTable();
  for (int64_t dx = -420; dx <= 420; ++dx) {
    // Every seventh dx is tried with each dy and the others with steps of 53, which keeps the
    // sweep short.
    for (int64_t dy = -420; dy <= 420; dy += (dx % 7 == 0 ? 1 : 53)) {
      ASSERT_EQ(StepDirection(atan, dx, dy), halving(dx, dy)) << dx << "," << dy;
    }
  }
  // 99 needs one halving to reach 49, while 100 gives 50 and needs a second. The last value needs
  // 64-bit differences.
  for (int64_t d : {int64_t{99}, int64_t{100}, int64_t{4095}, int64_t{1} << 20, int64_t{1} << 40}) {
    ASSERT_EQ(StepDirection(atan, d, -d / 3), halving(d, -d / 3)) << d;
    ASSERT_EQ(StepDirection(atan, -d / 7, d), halving(-d / 7, d)) << d;
  }
}

TEST(IntSqrtTest, EdgeCases) {
  EXPECT_EQ(IntSqrt2(3, 4), 5);
  EXPECT_EQ(IntSqrt2(0, 0), 1);
  // Results are odd: the root of 100 is 10, and the search ends on 11.
  EXPECT_EQ(IntSqrt2(6, 8), 11);
  EXPECT_EQ(IntSqrt2(0, 2), 3);
  EXPECT_EQ(IntSqrt2(0, 3), 3);
  EXPECT_EQ(IntSqrt2(8193, 0), 8193);
  EXPECT_EQ(IntSqrt2(-3, -4), 5);
  EXPECT_EQ(IntSqrt2(8192, 0), 8193);  // 8192^2 is past the table's reach
  EXPECT_EQ(IntSqrt2(6000, 6000), 8193);
  EXPECT_EQ(IntSqrt2(INT32_MIN, 0), 8193);
  EXPECT_EQ(IntSqrt3(1, 2, 2), 3);
  EXPECT_EQ(IntSqrt3(0, 0, 0), 1);
  EXPECT_EQ(IntSqrt3(12, 8, 8), 17);  // sqrt(272) = 16.5
  EXPECT_EQ(IntSqrt3(0, 0, 9000), 8193);
}

// The result is the one the squares-table search gives: r from 8192, down by
// t when s < r^2 and up otherwise, for t = 4096, 2048, ..., 1.
int32_t TableSearch(int64_t s) {
  int32_t r = 8192;
  // The last step is one up or down from an even number, which makes the result odd. For s = 100
  // the final values are 8, 12, 10 and 11.
  for (int32_t t = 4096; t >= 1; t /= 2) r += s < SquaresTable()[r] ? -t : t;
  return r;
}

TEST(IntSqrtTest, AgreesWithTheSquaresTableSearch) {
  for (int32_t a = 0; a < 300; ++a) {
    for (int32_t b = 0; b <= a; ++b) ASSERT_EQ(IntSqrt2(a, b), TableSearch(a * a + b * b)) << a << "," << b;
  }
  // The three squares add up to 14c^2 + 4c + 1.
  for (int32_t c = 0; c < 40; ++c) ASSERT_EQ(IntSqrt3(c, 2 * c + 1, 3 * c), TableSearch(14 * c * c + 4 * c + 1)) << c;
  for (int32_t a = 0; a < 5793; a += 7) {
    for (int32_t b : {0, 1, a / 3, a}) {
      const int64_t s = int64_t{a} * a + int64_t{b} * b;
      // From 8192 squared on, the search would step upwards and index the table past 8192.
      if (s < int64_t{8192} * 8192) {
        ASSERT_EQ(IntSqrt2(a, b), TableSearch(s)) << a << "," << b;
      }
    }
  }
}

// ... which is the odd neighbour of floor(sqrt) everywhere.
TEST(IntSqrtTest, AgreesWithTheClosedFormOverARange) {
  auto expected = [](int64_t s) {
    const auto root = static_cast<int32_t>(std::floor(std::sqrt(static_cast<double>(s))));
    return root % 2 == 1 ? root : root + 1;
  };
  for (int32_t a = 0; a <= 400; ++a) {
    for (int32_t b = 0; b <= 400; b += 3) ASSERT_EQ(IntSqrt2(a, b), expected(a * a + b * b)) << a << "," << b;
  }
  // Twice 5792 squared is 67094528, the last such sum below 8192 squared, so this covers the top
  // of the range.
  for (int32_t a = 5692; a < 5793; ++a) ASSERT_EQ(IntSqrt2(a, a), expected(2 * a * a)) << a;
}

TEST(CircularDifferenceTest, FoldsAndWraps) {
  EXPECT_EQ(DirectionDifference(10, 230), 20);
  EXPECT_EQ(DirectionDifference(0, 120), 120);
  EXPECT_EQ(DirectionDifference(0, 121), 119);
  EXPECT_EQ(OrientationDifference(5, 115), 10);
  EXPECT_EQ(OrientationDifference(0, 60), 60);
  EXPECT_EQ(OrientationDifference(0, 61), 59);
  EXPECT_EQ(ModDirection(-1), 239);
  // The remainder of a negative number is negative in C++: -481 % 240 is -1, which still has to be
  // lifted to 239.
  EXPECT_EQ(ModDirection(-481), 239);
  EXPECT_EQ(ModDirection(480), 0);
  EXPECT_EQ(ModOrientation(-1), 119);
  EXPECT_EQ(ModOrientation(239), 119);
}

}  // namespace
}  // namespace qz::fpalgo
