/*
 * Checks allocation, resampling, copying and masking of images by comparing pixels with values
 * worked out from their positions. Rasters whose bytes depend on the index go into an Image2D and
 * back out, so a pixel taken from a wrong place shows as a mismatch. Where a resample, copy or
 * mask is refused, the target is read afterwards to show that it kept its old contents.
 */
#include "fpscan/algo/image_2d.h"

#include <gtest/gtest.h>

#include <vector>

#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

TEST(AllocImage2DTest, GivesZeroedImagesWithinTheSideLimit) {
  for (auto [w, h] : {std::pair{1, 1}, {kMaxImage2DSide, 2}, {3, kMaxImage2DSide}}) {
    std::optional<Image2D> image = AllocImage2D(w, h);
    ASSERT_TRUE(image) << w << "x" << h;
    EXPECT_EQ(image->width(), w);
    EXPECT_EQ(image->height(), h);
    EXPECT_EQ((*image)[h - 1][w - 1], 0);
  }
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, -16}, {kMaxImage2DSide + 1, 1}, {1, kMaxImage2DSide + 1}}) {
    EXPECT_FALSE(AllocImage2D(w, h)) << w << "x" << h;
  }
}

std::vector<uint8_t> NumberedRaster(int32_t w, int32_t h) {
  std::vector<uint8_t> raster(static_cast<size_t>(w) * h);
  // Neighbours differ, and so do pixels one row apart: at width 256 the byte below is 256 * 7 %
  // 251 = 35 further on, modulo 251.
  for (size_t i = 0; i < raster.size(); ++i) raster[i] = static_cast<uint8_t>(i * 7 % 251);
  return raster;
}

TEST(ResampleTest, HalvesA1000DpiRasterAndRepeatsPixelsOnTheWayBack) {
  const std::vector<uint8_t> raster = NumberedRaster(256, 288);
  Image2D image = AllocImage2D(128, 144).value();
  ASSERT_TRUE(ResampleToImage2D(256, 288, raster, image));
  for (int32_t i = 0; i < 144; ++i) {
    // Halving picks the top left pixel of each 2 x 2 block without averaging: image[1][3] is
    // raster[518].
    for (int32_t j = 0; j < 128; ++j) ASSERT_EQ(image[i][j], raster[2 * i * 256 + 2 * j]) << i << "," << j;
  }
  std::vector<uint8_t> back(raster.size(), 1);
  ASSERT_TRUE(ResampleFromImage2D(image, 256, 288, back));
  for (int32_t i = 0; i < 288; ++i) {
    for (int32_t j = 0; j < 256; ++j) ASSERT_EQ(back[i * 256 + j], image[i / 2][j / 2]) << i << "," << j;
  }
}

TEST(ResampleTest, EqualSizesCopyAndUnevenRatiosTruncate) {
  const std::vector<uint8_t> raster = NumberedRaster(5, 3);
  Image2D same = AllocImage2D(5, 3).value();
  ASSERT_TRUE(ResampleToImage2D(5, 3, raster, same));
  std::vector<uint8_t> copy(raster.size());
  ASSERT_TRUE(ResampleFromImage2D(same, 5, 3, copy));
  EXPECT_EQ(copy, raster);

  // Rows 0, 3/2 = 1; columns 0, 5/3 = 1, 10/3 = 3.
  Image2D small = AllocImage2D(3, 2).value();
  ASSERT_TRUE(ResampleToImage2D(5, 3, raster, small));
  // Column j reads j * 5 / 3 rounded down, so small[1][2] is raster[8].
  const int32_t source_columns[] = {0, 1, 3};
  for (int32_t i = 0; i < 2; ++i) {
    for (int32_t j = 0; j < 3; ++j) EXPECT_EQ(small[i][j], raster[i * 5 + source_columns[j]]);
  }
}

TEST(ResampleTest, RefusesRastersThatDoNotHoldTheirSize) {
  const std::vector<uint8_t> raster = NumberedRaster(4, 4);
  Image2D image = AllocImage2D(4, 4).value();
  EXPECT_FALSE(ResampleToImage2D(5, 4, raster, image));
  EXPECT_FALSE(ResampleToImage2D(0, 4, raster, image));
  // The product of -4 and -4 is 16, the raster's length, so the signs must be checked too.
  EXPECT_FALSE(ResampleToImage2D(-4, -4, raster, image));
  EXPECT_EQ(image[3][3], 0);
  std::vector<uint8_t> out(16, 9);
  EXPECT_FALSE(ResampleFromImage2D(image, 4, 5, out));
  EXPECT_FALSE(ResampleFromImage2D(Image2D{}, 4, 4, out));
  EXPECT_EQ(out, std::vector<uint8_t>(16, 9));
}

TEST(ImageCopyAndMaskTest, MaskWhitensBackgroundOnlyAndSizesMustMatch) {
  const Image2D source = RandomImage(6, 4, 1);
  Image2D copy = AllocImage2D(6, 4).value();
  ASSERT_TRUE(CopyImage2D(source, copy));
  // Only the top bit decides: 170 whitens a pixel although its low bits are set, and 127 leaves it
  // alone.
  const Image2D mask = MakeImage(6, 4, [](int32_t x, int32_t y) { return (x + y) % 3 == 0 ? 0x80 | 42 : 0x7F; });
  ASSERT_TRUE(ApplyMask(copy, mask));
  for (int32_t y = 0; y < 4; ++y) {
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(copy[y][x], (x + y) % 3 == 0 ? 255 : source[y][x]);
  }
  // Both shapes have 24 pixels, so comparing areas would not be enough.
  Image2D other = AllocImage2D(4, 6).value();
  EXPECT_FALSE(CopyImage2D(source, other));
  EXPECT_FALSE(ApplyMask(other, mask));
  // The mask marks pixel (0, 0), so an applied mask would have left 255 here.
  EXPECT_EQ(other[0][0], 0);
}

}  // namespace
}  // namespace qz::fpalgo
