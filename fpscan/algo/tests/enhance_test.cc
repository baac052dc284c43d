/*
 * Tests smoothing, box means and local contrast stretching against hand-worked values and against
 * references that visit each window pixel by pixel. Smooth3x3 and BoxMean overwrite their image,
 * and NormaliseLocalContrast replaces the mean image with its result. The expected values
 * therefore have to come from copies taken before the call.
 */
#include "fpscan/algo/enhance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>

#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

// The clipped window mean of `image` at (x, y), summed pixel by pixel.
int32_t NaiveMean(const Image2D& image, int32_t x, int32_t y, int32_t r) {
  int32_t sum = 0, count = 0;
  for (int32_t yy = std::max(y - r, 0); yy <= std::min(y + r, image.height() - 1); ++yy) {
    for (int32_t xx = std::max(x - r, 0); xx <= std::min(x + r, image.width() - 1); ++xx) {
      sum += image[yy][xx];
      ++count;
    }
  }
  // The quotient is truncated, not rounded, and the tested filters must do the same to match
  // exactly.
  return sum / count;
}

// A failed ASSERT leaves only this helper, at the first wrong pixel; the calling test carries on.
void ExpectImage(const Image2D& image, const std::function<int32_t(int32_t, int32_t)>& expected) {
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) ASSERT_EQ(image[y][x], expected(x, y)) << "at " << x << "," << y;
  }
}

// Reusing an already written pixel would show: with the first corner changed from 10 to 30, the
// next sum would be 230 and give 38 instead of 35.
TEST(Smooth3x3Test, DividesByThePixelsPresentAndReadsOnlyTheInput) {
  const int32_t in[3][3] = {{10, 20, 30}, {40, 50, 60}, {70, 80, 91}};
  Image2D image = MakeImage(3, 3, [&](int32_t x, int32_t y) { return in[y][x]; });
  Smooth3x3(image);
  // Corners /4 (120/4, 281/4 = 70), edges /6 (210/6, 331/6 = 55), centre 451/9 = 50.
  const int32_t out[3][3] = {{30, 35, 40}, {45, 50, 55}, {60, 65, 70}};
  ExpectImage(image, [&](int32_t x, int32_t y) { return out[y][x]; });
}

TEST(BoxMeanTest, MatchesThePixelByPixelMeanForAnyRadius) {
  struct Case {
    int32_t w, h, r;
  };
  // Radius 128 exceeds the 20 x 30 image, so each window covers it whole. Radius 0 must leave the
  // pixels as they are, and the one-pixel-wide and one-pixel-high images clip the window on both
  // sides.
  for (const Case& c : {Case{37, 23, 4}, Case{20, 30, 128}, Case{1, 9, 2}, Case{9, 1, 3}, Case{16, 16, 0},
                        Case{40, 41, 1}, Case{33, 12, 7}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r);
    const Image2D original = RandomImage(c.w, c.h, static_cast<uint32_t>(c.w * 31 + c.r));
    Image2D image = original;
    BoxMean(image, c.r);
    ExpectImage(image, [&](int32_t x, int32_t y) { return NaiveMean(original, x, y, c.r); });
  }
}

// The contrast rule written out pixel by pixel.
int32_t NaiveContrast(const Image2D& image, const Image2D& mean, int32_t x, int32_t y, int32_t r) {
  int32_t sum = 0, count = 0;
  for (int32_t yy = std::max(y - r, 0); yy <= std::min(y + r, image.height() - 1); ++yy) {
    for (int32_t xx = std::max(x - r, 0); xx <= std::min(x + r, image.width() - 1); ++xx) {
      // Each pixel is compared with the mean at its own position, not with the mean at the window
      // centre.
      sum += std::abs(mean[yy][xx] - image[yy][xx]);
      ++count;
    }
  }
  const int32_t d = sum / count, m = mean[y][x], i = image[y][x];
  const int32_t lo = std::max(m - d, 0), hi = std::min(m + d, 255);
  // As m lies in 0..255, the limits meet only when d is 0. Returning here also keeps the last line
  // from dividing by zero.
  if (hi == lo) return i;
  if (i <= lo) return 0;
  if (i >= hi) return 255;
  // Maps lo..hi linearly onto 0..255: m = 100, d = 20 and i = 110 give 30 * 255 / 40 = 191.
  return (i - lo) * 255 / (hi - lo);
}

TEST(NormaliseLocalContrastTest, StretchesAroundTheLocalMean) {
  // |M - I| = 100, 0, 100: D = 50, 66, 50.
  const Image2D image = MakeImage(3, 1, [](int32_t x, int32_t) { return 100 * x; });
  Image2D mean = MakeImage(3, 1, [](int32_t, int32_t) { return 100; });
  ASSERT_TRUE(NormaliseLocalContrast(image, mean, 1));
  // I <= lo gives 0; (100 - 34) * 255 / 132 = 127; I >= hi gives 255.
  ExpectImage(mean, [](int32_t x, int32_t) { return std::array{0, 127, 255}[x]; });

  // Flat areas (D = 0) keep the input value.
  const Image2D flat = MakeImage(4, 4, [](int32_t, int32_t) { return 77; });
  Image2D flat_mean = flat;
  ASSERT_TRUE(NormaliseLocalContrast(flat, flat_mean, 2));
  ExpectImage(flat_mean, [](int32_t, int32_t) { return 77; });
}

TEST(NormaliseLocalContrastTest, MatchesThePixelByPixelRuleOnTextures) {
  for (int32_t r : {1, 4, 128}) {
    SCOPED_TRACE(r);
    const Image2D image = RandomImage(45, 38, static_cast<uint32_t>(r));
    Image2D mean = image;
    BoxMean(mean, 4);
    // Must be copied after BoxMean and before the contrast call, which overwrites the means that
    // the reference needs.
    const Image2D original_mean = mean;
    ASSERT_TRUE(NormaliseLocalContrast(image, mean, r));
    ExpectImage(mean, [&](int32_t x, int32_t y) { return NaiveContrast(image, original_mean, x, y, r); });
  }
}

// Both images hold 48 pixels, so comparing pixel counts alone would not tell them apart. A refused
// call must also leave the mean image unchanged.
TEST(NormaliseLocalContrastTest, RefusesImagesOfDifferentSizes) {
  const Image2D image = RandomImage(8, 6, 3);
  Image2D mean = RandomImage(6, 8, 4);
  const Image2D before = mean;
  EXPECT_FALSE(NormaliseLocalContrast(image, mean, 2));
  ExpectImage(mean, [&](int32_t x, int32_t y) { return before[y][x]; });
}

}  // namespace
}  // namespace qz::fpalgo
