/*
 * Checks how Image validates its shape, lays out its pixels and shares them between copies. A
 * shape it can't accept gives an empty picture with zero sides rather than an error, so the tests
 * look at empty() and the sides. Valid pictures are read back through pixel(), row() and pixels(),
 * which must agree on the same row order.
 */
#include "imaging/image.h"

#include <gtest/gtest.h>

namespace qz::imaging {
namespace {

struct InvalidShape {
  int width;
  int height;
  size_t pixel_count;
};

class ImageInvalidShapeTest : public ::testing::TestWithParam<InvalidShape> {};

TEST_P(ImageInvalidShapeTest, GivesEmptyPicture) {
  const InvalidShape& shape = GetParam();
  const Image image(shape.width, shape.height, std::vector<Argb>(shape.pixel_count, 0xFF000000));
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(image.width(), 0);
  EXPECT_EQ(image.height(), 0);
  EXPECT_TRUE(image.pixels().empty());
}

// Each case breaks one rule. The pixel counts of -2 x -2 (4) and of the oversized sides match
// width times height, so only the side check can refuse them; 3 x 2 needs 6 pixels, so 5 and 7
// fail on count alone.
INSTANTIATE_TEST_SUITE_P(Shapes, ImageInvalidShapeTest,
                         ::testing::Values(InvalidShape{0, 3, 0}, InvalidShape{3, 0, 0}, InvalidShape{-2, -2, 4},
                                           InvalidShape{kMaxImageSide + 1, 1, kMaxImageSide + 1},
                                           InvalidShape{1, kMaxImageSide + 1, kMaxImageSide + 1}, InvalidShape{3, 2, 5},
                                           InvalidShape{3, 2, 7}));

TEST(ImageTest, KeepsPixelsRowByRowFromTheTop) {
  const Image image(3, 2, {1, 2, 3, 4, 5, 6}, 150, 75);
  ASSERT_FALSE(image.empty());
  EXPECT_EQ(image.pixel(2, 0), 3u);
  EXPECT_EQ(image.pixel(0, 1), 4u);
  EXPECT_EQ(image.row(1)[2], 6u);
  EXPECT_EQ(image.dpi_x(), 150);
  EXPECT_EQ(image.dpi_y(), 75);
}

TEST(ImageTest, FilledCoversEveryPixelAndRefusesBadSides) {
  const Image image = Image::Filled(kMaxImageSide, 2, 0x80FF0000, 300);
  ASSERT_EQ(image.pixels().size(), size_t{kMaxImageSide} * 2);
  for (Argb p : image.pixels()) ASSERT_EQ(p, 0x80FF0000u);
  EXPECT_EQ(image.dpi_x(), 300);
  EXPECT_EQ(image.dpi_y(), 300);
  EXPECT_TRUE(Image::Filled(0, 5, 0).empty());
  EXPECT_TRUE(Image::Filled(5, kMaxImageSide + 1, 0).empty());
}

TEST(ImageTest, WithDpiSharesPixelsAndLeavesTheOriginal) {
  const Image original = Image::Filled(4, 4, 0xFF00FF00);
  const Image resized = original.WithDpi(600, 300);
  // Equal data pointers prove that the buffer is shared, not copied.
  EXPECT_EQ(resized.pixels().data(), original.pixels().data());
  EXPECT_EQ(resized.width(), 4);
  EXPECT_EQ(resized.dpi_x(), 600);
  EXPECT_EQ(resized.dpi_y(), 300);
  EXPECT_EQ(original.dpi_x(), kDefaultDpi);
}

}  // namespace
}  // namespace qz::imaging
