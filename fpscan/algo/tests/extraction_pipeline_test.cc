/*
 * Runs whole extractions, both through ExtractFeatures on a raw raster with a resolution and
 * through ExtractionPipeline on an Image2D. The first group pins the argument checks and their
 * order, the second the output for a blank image, and the rest use synthetic prints whose contact
 * area is known. Raster and image are input and output at once: they come back as the processed
 * black and white picture, so a test that needs the input afterwards works on a copy.
 */
#include "fpscan/algo/extraction_pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/tests/synthetic_prints.h"

namespace qz::fpalgo {
namespace {

TEST(ExtractFeaturesTest, RefusesBadArgumentsWithoutWriting) {
  const AlgoContext context;
  std::vector<uint8_t> feature_data(512, 0xEE);
  const struct {
    int32_t width, height, resolution, code;
  } cases[] = {
      {256, 288, 49, kExtractBadResolution},
      {256, 288, 5001, kExtractBadResolution},
      {15, 15, 500, kExtractBadSize},
      {31, 31, 1000, kExtractBadSize},
      {2049, 100, 500, kExtractBadSize},
      {-256, 288, 500, kExtractBadSize},
      {std::numeric_limits<int32_t>::max(), 100, 500, kExtractBadSize},  // width * 500 overflows 32 bits
  };
  for (const auto& c : cases) {
    // The raster is far too short for 256 by 288, yet the size and resolution codes are expected,
    // so those checks come before the one on the raster's length. Sizes are judged after scaling
    // to 500 dpi: 31 pixels at 1000 dpi become 15, one too few.
    std::vector<uint8_t> raster(64 * 64, 77);
    int32_t length = -7;
    EXPECT_EQ(ExtractFeatures(c.width, c.height, raster, c.resolution, feature_data, length, &context), c.code)
        << c.width << "x" << c.height << " at " << c.resolution;
    EXPECT_EQ(length, -7);
    EXPECT_EQ(raster, std::vector<uint8_t>(64 * 64, 77));
  }
  std::vector<uint8_t> raster(64 * 64, 77);
  int32_t length = -7;
  EXPECT_EQ(ExtractFeatures(64, 64, raster, 500, feature_data, length, nullptr), kAlgoNoContext);
  // 64 by 65 needs 4160 bytes and the raster has 4096.
  EXPECT_EQ(ExtractFeatures(64, 65, raster, 500, feature_data, length, &context), kAlgoMissingArgument);
  EXPECT_EQ(raster, std::vector<uint8_t>(64 * 64, 77));
  EXPECT_EQ(feature_data, std::vector<uint8_t>(512, 0xEE));
}

TEST(ExtractFeaturesTest, ConstantGreyIsRejectedButStillWritten) {
  const AlgoContext context;
  std::vector<uint8_t> raster(256 * 288, 128);
  std::vector<uint8_t> feature_data(512, 0);
  int32_t length = 0;
  EXPECT_EQ(ExtractFeatures(256, 288, raster, 500, feature_data, length, &context), kExtractRejected);
  ParsedFeatures parsed;
  // Seven bytes are the header alone, the least that ParseFeatures accepts.
  ASSERT_GE(length, 7);
  ASSERT_EQ(ParseFeatures(std::span(feature_data).first(static_cast<size_t>(length)), parsed), ParseResult::kParsed);
  EXPECT_EQ(parsed.minutiaCount, 0);
  for (uint8_t v : raster) ASSERT_TRUE(v == 0 || v == 255);

  // The smallest accepted size runs the whole pipeline too.
  std::vector<uint8_t> small(32 * 32, 128);
  EXPECT_EQ(ExtractFeatures(32, 32, small, 1000, feature_data, length, &context), kExtractRejected);
}

TEST(ExtractionPipelineTest, FindsMinutiaeInsideTheContactAreaOfASyntheticPrint) {
  SyntheticPrint print = MakeSyntheticPrint(21, 5.0, 0.75, 8.0);
  const AlgoContext context;
  Image2D image = print.image;
  ParsedFeatures features;
  // The optional tells a run without a result from a verdict, so it is checked before the bool is
  // read.
  const std::optional<bool> accepted = ExtractionPipeline(image, features, context);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE(*accepted);
  EXPECT_GT(features.density, 0);
  EXPECT_GE(features.minutiaCount, 20);
  int32_t bifurcations = 0;
  for (int32_t i = 0; i < features.minutiaCount; ++i) {
    const int32_t x = features.minutiaX[i], y = features.minutiaY[i];
    ASSERT_GE(x, 10);
    ASSERT_LT(x, image.width() - 10);
    ASSERT_GE(y, 10);
    ASSERT_LT(y, image.height() - 10);
    EXPECT_TRUE(print.InContact(x, y)) << x << "," << y;
    EXPECT_GE(features.minutiaDirection[i], 0);
    EXPECT_LT(features.minutiaDirection[i], 240);
    EXPECT_GE(features.minutiaExtra[i], 0);
    EXPECT_LE(features.minutiaExtra[i], 255);
    EXPECT_EQ(image[y][x], 0);  // marked
    if (i > 0) {
      // Equal rows are allowed, since several minutiae can lie on one row.
      EXPECT_GE(y, features.minutiaY[i - 1]);  // row order
    }
    bifurcations += features.minutiaType[i];
  }
  EXPECT_GT(bifurcations, 0);
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) ASSERT_TRUE(image[y][x] == 0 || image[y][x] == 255);
  }
}

TEST(ExtractFeaturesTest, HigherResolutionIsProcessedSmallerAndWrittenBackByRepeatingPixels) {
  SyntheticPrint print = MakeSyntheticPrint(22, -12.0, 0.6, 8.0);
  std::vector<uint8_t> raster(static_cast<size_t>(print.image.width()) * print.image.height());
  ResampleFromImage2D(print.image, print.image.width(), print.image.height(), raster);
  const AlgoContext context;
  std::vector<uint8_t> feature_data(512, 0);
  int32_t length = 0;
  const int32_t w = print.image.width(), h = print.image.height();
  const int32_t code = ExtractFeatures(w, h, raster, 1000, feature_data, length, &context);
  // Either verdict will do, because the test is about how pixels are written back.
  EXPECT_TRUE(code == kAlgoOk || code == kExtractRejected);
  EXPECT_GE(length, 7);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Clearing the lowest bit of x and y gives the top left pixel of the 2 by 2 block: (7,5)
      // must equal (6,4). At 1000 dpi one processed pixel covers such a block.
      ASSERT_EQ(raster[static_cast<size_t>(y) * w + x], raster[static_cast<size_t>(y & ~1) * w + (x & ~1)]);
    }
  }
}

}  // namespace
}  // namespace qz::fpalgo
