// Block figures on hand-worked 40 x 40 fixtures (3 x 3 interior blocks, the
// middle block column and row at index 2) and the diagnostic rating.
#include "fpimage/imgq/block_variance.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qz::imgq {
namespace {

constexpr int32_t kSide = 40;

// A 40 x 40 image whose every row (or, transposed, every column) follows
// `value` of the position along it.
std::vector<uint8_t> Profile(const std::function<uint8_t(int32_t)>& value, bool transposed) {
  std::vector<uint8_t> image(kSide * kSide);
  for (int32_t y = 0; y < kSide; ++y) {
    for (int32_t x = 0; x < kSide; ++x) image[y * kSide + x] = value(transposed ? y : x);
  }
  return image;
}

TEST(BlockVarianceTest, MatchesWorkedFixtures) {
  // A 255 | 0 edge between positions 11 and 12 gives smoothed values
  // 255 255 255 191 63 0 0 0 across block 1: variance 13216, the other blocks
  // of its row 0. A 0 | 128 edge between 27 and 28 gives 0 0 0 32 96 128 128 128
  // across block 3: variance 3328. A 14 | 0 edge gives variance 40.
  const auto edge = [](int32_t p) -> uint8_t { return p <= 11 ? 255 : 0; };
  const auto two_edges = [](int32_t p) -> uint8_t { return p <= 11 ? 255 : p >= 28 ? 128 : 0; };
  const auto faint_edge = [](int32_t p) -> uint8_t { return p <= 11 ? 14 : 0; };
  struct Case {
    const char* name;
    std::function<uint8_t(int32_t)> value;
    bool transposed;
    BlockVariance expected;
  };
  const Case cases[] = {
      // 3 busy of 9; upper left 13216, upper right 0, lower left 13216, the rest 13216 / 6.
      {"edge on the left", edge, false, {33, 4405, -2202, 24230}},
      {"edge at the top", edge, true, {33, 4405, 24230, -2202}},
      // The mean 5514 is held to 1500, so the 3328 blocks count as busy too.
      {"two edges", two_edges, false, {66, 5514, 16, 19792}},
      // The mean 13 is raised to 50, above every block.
      {"faint edge", faint_edge, false, {0, 13, -6, 74}},
      {"flat", [](int32_t) -> uint8_t { return 90; }, false, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const std::optional<BlockVariance> stats = BlockVarianceStats(kSide, kSide, Profile(c.value, c.transposed));
    ASSERT_TRUE(stats) << c.name;
    EXPECT_EQ(stats->busyShare, c.expected.busyShare) << c.name;
    EXPECT_EQ(stats->mean, c.expected.mean) << c.name;
    EXPECT_EQ(stats->topMinusBottom, c.expected.topMinusBottom) << c.name;
    EXPECT_EQ(stats->leftMinusRight, c.expected.leftMinusRight) << c.name;
  }
}

TEST(BlockVarianceTest, RefusesGridsItCannotTake) {
  const std::vector<uint8_t> big(700 * 700, 7);
  EXPECT_TRUE(BlockVarianceStats(40, 40, big));
  EXPECT_FALSE(BlockVarianceStats(39, 40, big));  // no upper right quadrant
  EXPECT_FALSE(BlockVarianceStats(40, 39, big));
  EXPECT_TRUE(BlockVarianceStats(663, 647, big));  // 80 x 78 interior blocks
  EXPECT_FALSE(BlockVarianceStats(664, 40, big));
  EXPECT_FALSE(BlockVarianceStats(40, 648, big));
  EXPECT_FALSE(BlockVarianceStats(40, 40, std::span(big).first(40 * 40 - 1)));
}

TEST(BlockVarianceTest, BinariseFixedSplitsAtTheThreshold) {
  std::vector<uint8_t> bytes = {0, 159, 160, 161, 255};
  BinariseFixed(bytes, 160);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 255, 255, 255}));
}

TEST(DiagnosticQualityTest, DropsLopsidedGoodRatingsTo20) {
  struct Case {
    int32_t quality, topMinusBottom, leftMinusRight, expected;
  };
  const Case cases[] = {
      {79, 9000, 0, 20},     {79, -9000, 0, 20}, {79, 0, 8001, 20},    {79, 0, -8001, 20},
      {79, 8000, -8000, 79}, {50, 9000, 0, 20},  {49, 9000, 9000, 49}, {40, -20000, 20000, 40},
  };
  for (const Case& c : cases) {
    BlockVariance binary;
    binary.topMinusBottom = c.topMinusBottom;
    binary.leftMinusRight = c.leftMinusRight;
    EXPECT_EQ(DiagnosticQuality(c.quality, binary), c.expected)
        << c.quality << " " << c.topMinusBottom << " " << c.leftMinusRight;
  }
}

}  // namespace
}  // namespace qz::imgq
