/*
 * Checks the conversion between the scanner's raw raster and an 8-bit greyscale BMP, field by
 * field and then as a round trip. Writing keeps the rows in the order they are given, while
 * reading reverses them. Converting there and back therefore turns the picture upside down instead
 * of restoring it.
 */
#include "fpscan/device/raw_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_io.h"
#include "fpscan/device/tests/test_images.h"

namespace qz::fpscan {
namespace {

using base::LoadLe16;
using base::LoadLe32;

TEST(BuildBmpImage, ScannerImageLayout) {
  const std::vector<uint8_t> raw = testing::PatternRaster(0);
  std::vector<uint8_t> bmp(kRawBmpFileSize + 1, 0xAB);
  // 14 bytes of file header, 40 of info header and 256 * 4 of palette put the pixels at 1078;
  // 73728 pixels bring the total to 74806.
  ASSERT_EQ(BmpFileSize(256, 288), 74806u);
  BuildBmpImage(raw.data(), 256, 288, bmp.data());
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(LoadLe32(&bmp[2]), 74806u);
  EXPECT_EQ(LoadLe32(&bmp[6]), 0u);
  EXPECT_EQ(LoadLe32(&bmp[10]), 1078u);
  EXPECT_EQ(LoadLe32(&bmp[14]), 40u);
  EXPECT_EQ(LoadLe32(&bmp[18]), 256u);
  EXPECT_EQ(LoadLe32(&bmp[22]), 288u);
  EXPECT_EQ(LoadLe16(&bmp[26]), 1);
  EXPECT_EQ(LoadLe16(&bmp[28]), 8);
  EXPECT_EQ(LoadLe32(&bmp[30]), 0u);
  EXPECT_EQ(LoadLe32(&bmp[34]), 73728u);
  // Pixels per metre: 500 dots per inch divided by 0.0254 is about 19685.04, rounded up.
  EXPECT_EQ(LoadLe32(&bmp[38]), 19686u);
  EXPECT_EQ(LoadLe32(&bmp[42]), 19686u);
  EXPECT_EQ(LoadLe32(&bmp[46]), 256u);
  EXPECT_EQ(LoadLe32(&bmp[50]), 0u);
  // The palette starts at 54 with four bytes an entry. Entry 200 is the grey 0xC8 in three
  // channels with a zero fourth byte.
  EXPECT_EQ(LoadLe32(&bmp[54 + 4 * 200]), 0x00C8C8C8u);
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), bmp.begin() + 1078)) << "raw row 0 is the first stored row";
  EXPECT_EQ(bmp[kRawBmpFileSize], 0xAB);
}

TEST(BuildBmpImage, RowsArePaddedToFourBytes) {
  const uint8_t raw[] = {1, 2, 3, 4, 5, 6};
  std::vector<uint8_t> bmp(BmpFileSize(3, 2) + 1, 0xEE);
  // Three pixels are padded to four bytes, so two rows take 8 and the file 1078 + 8 = 1086. The
  // last 0xEE lies outside the file and must stay.
  ASSERT_EQ(bmp.size() - 1, 1086u);
  BuildBmpImage(raw, 3, 2, bmp.data());
  EXPECT_EQ(LoadLe32(&bmp[2]), 1086u);
  EXPECT_EQ(LoadLe32(&bmp[34]), 8u);
  EXPECT_EQ(std::vector<uint8_t>(bmp.begin() + 1078, bmp.end()), (std::vector<uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 0xEE}));
}

TEST(BmpToRawImage, TurnsThePictureOver) {
  const std::vector<uint8_t> raw = testing::PatternRaster(1);
  std::vector<uint8_t> bmp(kRawBmpFileSize);
  BuildBmpImage(raw.data(), 256, 288, bmp.data());
  std::vector<uint8_t> back(kRawImageSize);
  BmpToRawImage(bmp.data(), back.data());
  for (int r = 0; r < 288; ++r) {
    // Row 0 of the result is row 287 of the source, and so on down to the last.
    ASSERT_TRUE(std::equal(back.begin() + r * 256, back.begin() + (r + 1) * 256, raw.begin() + (287 - r) * 256)) << r;
  }
}

}  // namespace
}  // namespace qz::fpscan
