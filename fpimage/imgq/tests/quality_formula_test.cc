// The rating formula and the foreground share, on hand-worked figures.
#include <gtest/gtest.h>

#include "fpimage/imgq/quality_core.h"

namespace qz::imgq {
namespace {

TEST(QualityFormulaTest, RatesWorkedFigures) {
  struct Case {
    int32_t unreliability, foreground, quality;
  };
  const Case cases[] = {
      {255, 0, 1},     // no ridge area at all
      {255, 100, 1},   // area without reliable flow: g = 0
      {60, 70, 79},    // t 76, e 121, f 1782, g 66
      {100, 60, 44},   // t 60, e 96, f 1632, g 37
      {0, 100, 100},   // g 134, capped
      {93, 100, 100},  // e 100 and c 100 make f 0: g is 100, no division
      {200, 30, 7},    // t 21, e 33, f 13878, g 2 + 2 x 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QualityFromSegmentation(c.unreliability, c.foreground), c.quality)
        << "b " << c.unreliability << ", c " << c.foreground;
  }
}

TEST(QualityFormulaTest, StaysOnTheScaleForEveryInput) {
  for (int32_t b = 0; b <= 255; ++b) {
    for (int32_t c = 0; c <= 100; ++c) {
      const int32_t q = QualityFromSegmentation(b, c);
      ASSERT_GE(q, 1) << b << " " << c;
      ASSERT_LE(q, 100) << b << " " << c;
    }
  }
}

TEST(ForegroundPercentTest, CountsInteriorForegroundOverTheWholeImage) {
  fpalgo::Image2D orientation = fpalgo::AllocImage2D(10, 10).value();
  EXPECT_EQ(ForegroundPercent(orientation), 64);  // the frame never counts

  for (int32_t y = 0; y < 10; ++y) orientation[y][3] |= fpalgo::kBackgroundBit;
  orientation[0][5] = 127;  // low bits alone do not make background
  EXPECT_EQ(ForegroundPercent(orientation), 56);

  for (int32_t y = 0; y < 10; ++y) {
    for (int32_t x = 0; x < 10; ++x) orientation[y][x] = fpalgo::kBackgroundBit | 5;
  }
  EXPECT_EQ(ForegroundPercent(orientation), 0);
  EXPECT_EQ(ForegroundPercent(fpalgo::Image2D()), 0);
}

}  // namespace
}  // namespace qz::imgq
