#include "fpscan/algo/segmentation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

constexpr uint8_t kCode = 33;

TEST(SegmentForegroundTest, CountsReliablePixelsAgainstTheFullWindow) {
  // Unreliability = column; level 3 makes columns 0..2 reliable. With r = 1 a
  // pixel needs more than 4 reliable window pixels: column 1 everywhere,
  // columns 0 and 2 off the top and bottom rows. The singular point adds (4, 4).
  const Image2D unreliability = MakeImage(5, 5, [](int32_t x, int32_t) { return x; });
  Image2D orientation = MakeImage(5, 5, [](int32_t, int32_t) { return kCode; });
  SingularPointList points;
  points.count = 1;
  points.points[0] = {4, 4, 0, 1};
  const std::optional<uint8_t> result = SegmentForeground(orientation, unreliability, points, 1, 3);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, 1);  // (5 * 1 + 3 * 0 + 3 * 2 + 4) / 12, truncated
  const char* expected[5] = {".F...", "FFF..", "FFF..", "FFF..", ".F..F"};
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      EXPECT_EQ(orientation[y][x], expected[y][x] == 'F' ? kCode : (kCode | kBackgroundBit)) << x << "," << y;
    }
  }
}

TEST(SegmentForegroundTest, NoForegroundGives255AndMarksEverything) {
  const Image2D unreliability = MakeImage(40, 40, [](int32_t, int32_t) { return 255; });
  Image2D orientation = AllocImage2D(40, 40).value();
  EXPECT_EQ(SegmentForeground(orientation, unreliability, {}, 16, 196), 255);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(orientation[y][x], kBackgroundBit);
  }
}

TEST(SegmentForegroundTest, SingularPointsKeepPixelsCloserThanTheRadius) {
  const Image2D unreliability = MakeImage(60, 50, [](int32_t, int32_t) { return 250; });
  Image2D orientation = AllocImage2D(60, 50).value();
  SingularPointList points;
  points.count = 1;
  points.points[0] = {30, 20, 10, 1};
  EXPECT_EQ(SegmentForeground(orientation, unreliability, points, 16, 196), 250);
  for (int32_t y = 0; y < 50; ++y) {
    for (int32_t x = 0; x < 60; ++x) {
      const bool near = (x - 30) * (x - 30) + (y - 20) * (y - 20) < 256;
      ASSERT_EQ(orientation[y][x] & kBackgroundBit, near ? 0 : kBackgroundBit) << x << "," << y;
    }
  }
}

TEST(SegmentForegroundTest, NeedsMoreThanHalfOfTheDefaultWindow) {
  // Reliable columns 0..16: away from the top and bottom a pixel is foreground
  // while its window holds more than 544 reliable pixels, i.e. at least 17 of
  // its 33 columns are reliable (column 0 sees 17, column 17 sees 16).
  const Image2D unreliability = MakeImage(80, 100, [](int32_t x, int32_t) { return x < 17 ? 0 : 255; });
  Image2D orientation = AllocImage2D(80, 100).value();
  ASSERT_EQ(SegmentForeground(orientation, unreliability, {}, 16, 196), 0);
  for (int32_t y = 16; y < 84; ++y) {  // rows whose window holds all 33 rows
    for (int32_t x = 0; x < 80; ++x) {
      const int32_t reliable_columns = std::max(0, std::min(x + 16, 16) - std::max(x - 16, 0) + 1);
      ASSERT_EQ(orientation[y][x] & kBackgroundBit, reliable_columns * 33 > 544 ? 0 : kBackgroundBit) << x << "," << y;
    }
  }
}

TEST(SegmentForegroundTest, RefusesImagesOfDifferentSizes) {
  const Image2D unreliability = AllocImage2D(10, 12).value();
  Image2D orientation = AllocImage2D(12, 10).value();
  EXPECT_FALSE(SegmentForeground(orientation, unreliability, {}, 16, 196));
  EXPECT_EQ(orientation[9][11], 0);
}

}  // namespace
}  // namespace qz::fpalgo

namespace qz::fpalgo {
namespace {

// The stages ahead of segmentation, on images from one pixel to a few blocks a
// side: nothing reads outside an image and every output stays in its range.
TEST(ExtractionStagesTest, AcceptImagesOfAnySize) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 40}, {40, 1}, {2, 2}, {3, 17}, {16, 16}, {17, 33}, {80, 81}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    Image2D image = RandomImage(w, h, static_cast<uint32_t>(w * 100 + h));
    Smooth3x3(image);
    Image2D work = image;
    BoxMean(work, 4);
    ASSERT_TRUE(NormaliseLocalContrast(image, work, 128));
    BlockField field = BlockOrientation(work, 17);
    ASSERT_EQ(field.cols, w / 16);
    ASSERT_EQ(field.rows, h / 16);
    BlockBackground(field, 207);
    const SingularPointList blocks = BlockSingularPoints(field);
    Image2D orientation = AllocImage2D(w, h).value();
    ASSERT_TRUE(OrientationField(work, orientation, 12, 19));
    const SingularPointList points = RefineSingularPoints(orientation, blocks);
    ASSERT_TRUE(SegmentForeground(orientation, work, points, 16, 196));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const int32_t code = orientation[y][x] & 0x7F;
        ASSERT_TRUE(code < 120 || code == 127) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace qz::fpalgo
