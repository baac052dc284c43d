/*
 * Checks how image files become scanner rasters, first through a folder that hands them out one
 * per call and then through the PGM decoder alone. The folder source looks for files at each call,
 * so images written after its construction are still found. Files of another size or type are
 * passed over without ending the turn, and an empty folder yields no image. Whichever format a
 * file has, the raster comes out with its top row first.
 */
#include "fpscan/device/image_folder.h"

#include <gtest/gtest.h>

#include "fpscan/device/raw_image.h"
#include "fpscan/device/tests/test_images.h"

namespace qz::fpscan {
namespace {

TEST(FolderImageSource, HandsOutPgmAndBmpImagesInTurn) {
  testing::TempFolder folder;
  FolderImageSource source(folder.path());
  std::vector<uint8_t> raster;
  EXPECT_FALSE(source.NextImage(&raster)) << "an empty folder: no finger";

  testing::WriteFile(folder.path() / "a.pgm", testing::EncodePgm(testing::PatternRaster(1)));
  const std::vector<uint8_t> second = testing::PatternRaster(2);
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  std::vector<uint8_t> bottom_up(kRawImageSize);
  // BuildBmpImage stores rows in the order given, while a BMP keeps its bottom row first. Turning
  // the pattern over here, row 0 to row 287, makes a file that shows it upright.
  for (int r = 0; r < kRawImageHeight; ++r) {
    std::copy_n(second.begin() + r * kRawImageWidth, kRawImageWidth,
                bottom_up.begin() + (kRawImageHeight - 1 - r) * kRawImageWidth);
  }
  BuildBmpImage(bottom_up.data(), kRawImageWidth, kRawImageHeight, bmp.data());
  testing::WriteFile(folder.path() / "b.BMP", bmp);
  // A well-formed PGM of 1 x 1 pixel, so that its size alone rules it out; the text file after it
  // tests the extension.
  testing::WriteFile(folder.path() / "c.pgm", {'P', '5', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 0});
  testing::WriteFile(folder.path() / "d.txt", {'x'});

  ASSERT_TRUE(source.NextImage(&raster));
  EXPECT_EQ(raster, testing::PatternRaster(1));
  ASSERT_TRUE(source.NextImage(&raster));
  EXPECT_EQ(raster, second) << "BMP rows arrive top first";
  ASSERT_TRUE(source.NextImage(&raster));
  EXPECT_EQ(raster, testing::PatternRaster(1)) << "the wrong-sized file is passed over and the turn starts again";
}

TEST(DecodeScannerPgm, RefusesOtherShapesAndTruncation) {
  std::vector<uint8_t> good = testing::EncodePgm(testing::PatternRaster(0));
  EXPECT_TRUE(DecodeScannerPgm(good).has_value());
  // The header is intact and just the last pixel is missing.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
  EXPECT_FALSE(DecodeScannerPgm(truncated).has_value());
  const std::string ascii = "P2\n256 288\n255\n";
  EXPECT_FALSE(DecodeScannerPgm(std::vector<uint8_t>(ascii.begin(), ascii.end())).has_value());
  const std::string deep = "P5\n256 288\n65535\n";
  std::vector<uint8_t> deep_file(deep.begin(), deep.end());
  // Two bytes for each sample, as a maximum of 65535 calls for, so that the refusal can't come
  // from a short raster.
  deep_file.resize(deep_file.size() + 2 * kRawImageSize);
  EXPECT_FALSE(DecodeScannerPgm(deep_file).has_value());
  // The digits run to the end of the file, leaving no height, maximum or pixels to read.
  EXPECT_FALSE(DecodeScannerPgm(std::vector<uint8_t>{'P', '5', '9', '9', '9', '9', '9', '9', '9', '9', '9'}).has_value());
}

}  // namespace
}  // namespace qz::fpscan
