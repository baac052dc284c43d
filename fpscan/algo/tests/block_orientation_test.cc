#include "fpscan/algo/block_orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/tests/synthetic_prints.h"

namespace qz::fpalgo {
namespace {

TEST(OrientationFromDifferencesTest, InterpolatesBetweenTheLinesOfLeastChange) {
  struct Case {
    int64_t h, f, v, r, limit;
    int32_t code, unreliability;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0, 127, 255},                   // no change at all
      {5, 5, 5, 5, 0, 127, 255},                   // den is 0
      {39200, 27832, 0, 27832, 8704, 60, 0},       // vertical ridges
      {0, 27832, 39200, 27832, 8704, 0, 0},        // horizontal ridges: 105 + 15 wraps to 0
      {100, 60, 50, 90, 0, 51, 77},                // centre 45, F = 6, t = 15: 35 * 255 / 115
      {100, 60, 50, 90, 99, 51, 77},               // u above the limit
      {100, 60, 50, 90, 100, 51, 255},             // u not above the limit: code kept
      {61, 50, 100, 90, 0, 13, 78},                // centre 15, F = 285 / -99 truncates to -2
      {100, 40, 10, 80, 0, 52, 0},                 // t above a: a' = 0
      {20, 40, 10, 40, 0, 36, 92},                 // pairs 45 and 75 tie: the first stays (75 gives 84)
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.h << " " << c.f << " " << c.v << " " << c.r << " limit " << c.limit);
    const OrientationEstimate e = OrientationFromDifferences(c.h, c.f, c.v, c.r, c.limit);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.unreliability, c.unreliability);
  }
}

TEST(OrientationFromDifferencesTest, StaysInRangeForAnyMeasures) {
  std::mt19937 random(5);
  for (int32_t i = 0; i < 20000; ++i) {
    int64_t m[4];
    for (int64_t& measure : m) measure = static_cast<int64_t>(random() % 400);
    const OrientationEstimate e = OrientationFromDifferences(m[0], m[1], m[2], m[3], 0);
    const bool all_equal = m[0] == m[1] && m[1] == m[2] && m[2] == m[3];
    ASSERT_TRUE(all_equal ? e.code == 127 : e.code >= 0 && e.code < 120) << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
    ASSERT_GE(e.unreliability, 0);
    ASSERT_LE(e.unreliability, 255);
  }
}

TEST(BlockOrientationTest, OneBlockOfStripes) {
  struct Case {
    int32_t amplitude;
    bool vertical;
    int32_t code, unreliability;
  };
  // Vertical stripes of amplitude 100: 196 inner pixels with h = 200 give
  // 39200 (above 512 * 17); amplitude 20 gives 7840, not above it.
  for (const Case& c : {Case{100, true, 60, 0}, Case{100, false, 0, 0}, Case{20, true, 60, 255}}) {
    SCOPED_TRACE(testing::Message() << c.amplitude << (c.vertical ? " vertical" : " horizontal"));
    const Image2D image =
        MakeImage(16, 16, [&](int32_t x, int32_t y) { return ((c.vertical ? x : y) % 2) * c.amplitude; });
    BlockField field = BlockOrientation(image, 17);
    ASSERT_EQ(field.cols, 1);
    ASSERT_EQ(field.rows, 1);
    EXPECT_EQ(field.code[0], c.code);
    EXPECT_EQ(field.unreliability[0], c.unreliability);
    // A lone block has only itself as a neighbour, so it is always background.
    BlockBackground(field, 207);
    EXPECT_EQ(field.code[0], kBlockBackground);
  }
}

TEST(BlockOrientationTest, PixelsBeyondTheLastWholeBlockAreIgnored) {
  const Image2D image = MakeImage(20, 37, [](int32_t x, int32_t y) { return x > 16 || y > 32 ? (x * 97 + y * 13) % 256 : 50; });
  const BlockField field = BlockOrientation(image, 0);
  ASSERT_EQ(field.cols, 1);
  ASSERT_EQ(field.rows, 2);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(field.code[i], kOrientationUndefined);
    EXPECT_EQ(field.unreliability[i], 255);
  }
  EXPECT_EQ(BlockOrientation(AllocImage2D(15, 200).value(), 17).code.size(), 0u);
}

TEST(BlockOrientationTest, FollowsRidgesOfEveryOrientation) {
  for (int32_t code : {0, 8, 20, 30, 45, 60, 71, 90, 104, 115}) {
    SCOPED_TRACE(code);
    const Image2D image = RidgePattern(96, 96, code, 9.0);
    const BlockField field = BlockOrientation(image, 17);
    for (size_t i = 0; i < field.code.size(); ++i) {
      ASSERT_LE(OrientationDifference(field.code[i], code), 3) << "block " << i << " gave " << int{field.code[i]};
      ASSERT_LT(field.unreliability[i], 100) << "block " << i;
    }
  }
}

TEST(BlockBackgroundTest, KeepsBlocksWithFiveReliableNeighbours) {
  // 4 x 3 blocks; reliable (below 207) blocks marked R:
  //   R R . .
  //   R R R .
  //   . . . .
  BlockField field;
  field.cols = 4;
  field.rows = 3;
  field.code.assign(12, 30);
  field.unreliability = {0, 206, 255, 255, 10, 20, 30, 207, 255, 255, 255, 255};
  BlockBackground(field, 207);
  // Reliable blocks in each clipped neighbourhood: row 0: 4 5 3 1; row 1: 4 5 3 1; row 2: 2 3 2 1.
  const std::vector<uint8_t> expected = {255, 30, 255, 255, 255, 30, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(field.code, expected);
}

}  // namespace
}  // namespace qz::fpalgo

namespace qz::fpalgo {
namespace {

// Whether every pixel of the blocks within one block of (row, col) satisfies `test`.
template <typename Test>
bool NeighbourhoodAll(const SyntheticPrint& print, const BlockField& field, int32_t row, int32_t col, Test test) {
  for (int32_t y = std::max(row - 1, 0) * kBlockSide; y < std::min(row + 2, field.rows) * kBlockSide; ++y) {
    for (int32_t x = std::max(col - 1, 0) * kBlockSide; x < std::min(col + 2, field.cols) * kBlockSide; ++x) {
      if (!test(print.InContact(x, y))) return false;
    }
  }
  return true;
}

double DistanceToSingular(const SyntheticPrint& print, double x, double y) {
  double best = 1e9;
  for (const auto* points : {&print.cores, &print.deltas}) {
    for (const fpgen::SingularPoint& p : *points) best = std::min(best, std::hypot(p.x - x, p.y - y));
  }
  return best;
}

// Signed difference a - b of two codes in -60..60.
double CodeDifference(double a, double b) {
  double d = std::fmod(a - b, 120.0);
  if (d > 60) d -= 120;
  if (d < -60) d += 120;
  return d;
}

TEST(BlockOrientationTest, SyntheticPrintsMatchTheirContactAreaAndOrientationModel) {
  for (auto [seed, rotation, cut] : {std::tuple{11u, 0.0, 0.8}, {12u, -12.0, 0.6}}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SyntheticPrint print = MakeSyntheticPrint(seed, rotation, cut, 8.0);
    const Image2D enhanced = EnhanceForOrientation(print.image);
    BlockField field = BlockOrientation(enhanced, 17);
    BlockBackground(field, 207);
    int32_t outside = 0, outside_background = 0, inside = 0, inside_kept = 0;
    std::vector<double> errors;
    for (int32_t i = 0; i < field.rows; ++i) {
      for (int32_t j = 0; j < field.cols; ++j) {
        const uint8_t code = field.code[field.Index(i, j)];
        if (NeighbourhoodAll(print, field, i, j, [](bool c) { return !c; })) {
          ++outside;
          outside_background += code == kBlockBackground;
        }
        if (NeighbourhoodAll(print, field, i, j, [](bool c) { return c; })) {
          ++inside;
          inside_kept += code != kBlockBackground;
          const double cx = j * kBlockSide + 8, cy = i * kBlockSide + 8;
          if (code < 120 && DistanceToSingular(print, cx, cy) > 40) {
            errors.push_back(CodeDifference(code, print.ModelCode(static_cast<int32_t>(cx), static_cast<int32_t>(cy))));
          }
        }
      }
    }
    // Blocks well off the finger are background, blocks well on it are not.
    ASSERT_GT(outside, 5);
    ASSERT_GT(inside, 100);
    EXPECT_EQ(outside_background, outside);
    EXPECT_EQ(inside_kept, inside);
    // The finger's base angle (within 0.15 rad, 5.7 codes) is unknown: the
    // mean offset is taken out, and every block then lies within 7 codes.
    ASSERT_GT(errors.size(), 100u);
    double offset = 0;
    for (double e : errors) offset += e;
    offset /= static_cast<double>(errors.size());
    EXPECT_LE(std::abs(offset), 7);
    for (double e : errors) EXPECT_LE(std::abs(e - offset), 7);
  }
}

}  // namespace
}  // namespace qz::fpalgo
