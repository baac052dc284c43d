/*
 * Pins the quality score as the percentage of rated blocks that are textured, truncated to an
 * integer. Synthetic rasters with a known share of texture give exact scores, while rendered
 * prints are held only to ranges. Success returns 0 and writes the score through the pointer; a
 * refusal returns kQualityBadImage and leaves the caller's value alone.
 */
#include "fpscan/algo/image_quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"

namespace qz::fpalgo {
namespace {

int32_t Quality(int32_t width, int32_t height, const std::vector<uint8_t>& raw) {
  // The start value lies outside 0 to 100, so a score that was never written cannot pass for a
  // real one.
  int32_t quality = -99;
  EXPECT_EQ(ImageQuality(width, height, raw, &quality), 0);
  return quality;
}

std::vector<uint8_t> Noise(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> raw(static_cast<size_t>(width) * height);
  for (auto& p : raw) p = static_cast<uint8_t>(rng());
  return raw;
}

TEST(ImageQualityTest, UniformGreyRatesZero) {
  EXPECT_EQ(Quality(256, 288, std::vector<uint8_t>(256 * 288, 128)), 0);
}

TEST(ImageQualityTest, NoiseRatesFull) {
  EXPECT_EQ(Quality(256, 288, Noise(256, 288, 1)), 100);
}

TEST(ImageQualityTest, RatesTheShareOfTexturedBlocks) {
  // Ridges of period 8 in the top half: rows of blocks 1..16 of the 34 rated.
  std::vector<uint8_t> raw(256 * 288, 128);
  // 136 lines are 17 rows of 8-pixel blocks; row 0 is on the unrated border, which leaves 16.
  for (int32_t y = 0; y < 136; ++y) {
    for (int32_t x = 0; x < 256; ++x) {
      raw[y * 256 + x] = static_cast<uint8_t>(128 + 100 * std::sin(x * 2 * M_PI / 8 + y * 0.3));
    }
  }
  // Both halves have equally many blocks per row, so the columns cancel out: 1600 / 34 gives 47.
  EXPECT_EQ(Quality(256, 288, raw), 16 * 100 / 34);
}

TEST(ImageQualityTest, ABlockAtTheThresholdDoesNotCount) {
  // One rated block; two steps of height a at x = 9 and y = 9 give it a
  // variance of 125 for a = 31 (exactly the lowest threshold) and 128 for 32.
  auto image = [](int32_t a) {
    std::vector<uint8_t> raw(24 * 24);
    for (int32_t y = 0; y < 24; ++y) {
      for (int32_t x = 0; x < 24; ++x) raw[y * 24 + x] = static_cast<uint8_t>(50 + (x >= 9 ? a : 0) + (y >= 9 ? a : 0));
    }
    return raw;
  };
  // With a single rated block the score can only be 0 or 100, which shows that the comparison with
  // the threshold is strict.
  EXPECT_EQ(Quality(24, 24, image(31)), 0);
  EXPECT_EQ(Quality(24, 24, image(32)), 100);
}

TEST(ImageQualityTest, RefusesImagesItCannotRate) {
  int32_t quality = 42;
  const std::vector<uint8_t> raw(400 * 400, 0);
  // 2300 pixels fit the buffer easily; the side of 23 is refused because 24 is the smallest that
  // leaves a rated block.
  EXPECT_EQ(ImageQuality(23, 100, raw, &quality), kQualityBadImage);
  EXPECT_EQ(ImageQuality(100, 23, raw, &quality), kQualityBadImage);
  EXPECT_EQ(ImageQuality(-5, 100, raw, &quality), kQualityBadImage);
  EXPECT_EQ(ImageQuality(401, 400, raw, &quality), kQualityBadImage);  // longer than the buffer
  EXPECT_EQ(ImageQuality(9000, 10, raw, &quality), kQualityBadImage);
  EXPECT_EQ(ImageQuality(100, 100, raw, nullptr), kQualityBadImage);
  EXPECT_EQ(quality, 42);
  // A buffer longer than the image is accepted: 576 of its 160000 bytes are needed.
  EXPECT_EQ(ImageQuality(24, 24, raw, &quality), 0);
  EXPECT_EQ(quality, 0);
}

TEST(ImageQualityTest, SizesItsBlockTableFromTheImage) {
  // Wider and taller than the 80 x 78 blocks a fixed table would hold.
  EXPECT_EQ(Quality(1000, 900, Noise(1000, 900, 2)), 100);
}

TEST(ImageQualityTest, RatesASyntheticPrintByItsContactArea) {
  const fpgen::MasterFinger finger = fpgen::GrowMasterFinger(fpgen::FingerSpec{}, 4);
  fpgen::ImpressionSpec full;
  full.noise = 6;
  const fpgen::GreyImage print = fpgen::RenderImpression(finger, full, 1);
  // Copying the full spec and passing the same last argument leaves contactCut as the only
  // difference between the two prints.
  fpgen::ImpressionSpec partial = full;
  partial.contactCut = 0.4;
  const fpgen::GreyImage edge = fpgen::RenderImpression(finger, partial, 1);
  const int32_t full_quality = Quality(print.width, print.height, print.pixels);
  const int32_t partial_quality = Quality(edge.width, edge.height, edge.pixels);
  EXPECT_GT(full_quality, 80);
  EXPECT_LT(partial_quality, full_quality - 20);
  EXPECT_GT(partial_quality, 10);
}

}  // namespace
}  // namespace qz::fpalgo
