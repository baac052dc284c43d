/*
 * Compares the binarisation, majority and ridge density functions with references that are simple
 * enough to check by hand. BruteMean and the nested window loops work out the expected value pixel
 * by pixel, and results must match exactly, including how integer division truncates. Several of
 * the functions overwrite the image they read, so the tests keep an untouched copy and take the
 * expected values from that. Small patterned images then pin down cases that random data may miss,
 * such as windows without foreground or without edges.
 */
#include "fpscan/algo/binarise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

// Clips the window to the image and divides by the pixels actually inside it: at a corner with r =
// 2 that is 9 pixels, not 25. The point (x, y) must lie in the image, otherwise count could stay
// 0.
int32_t BruteMean(const Image2D& image, int32_t x, int32_t y, int32_t r) {
  int32_t sum = 0, count = 0;
  for (int32_t py = std::max(y - r, 0); py <= std::min(y + r, image.height() - 1); ++py) {
    for (int32_t px = std::max(x - r, 0); px <= std::min(x + r, image.width() - 1); ++px, ++count) sum += image[py][px];
  }
  return sum / count;
}

// Codes 60 apart are a quarter turn apart, so 11 and 71 must share 93, and 30 and 90 must share
// 78. The pairs 0 and 59, and 60 and 119, check the mirroring at both ends of each quarter.
TEST(OrientationWeightTableTest, MirrorsAroundTheDiagonalsAndRepeatsEveryQuarterTurn) {
  const auto& t = OrientationWeightTable();
  const struct {
    int32_t code, weight;
  } cases[] = {{0, 100}, {11, 93}, {30, 78}, {45, 89}, {59, 100}, {60, 100}, {71, 93}, {90, 78}, {119, 100}};
  for (const auto& c : cases) EXPECT_EQ(t[static_cast<size_t>(c.code)], c.weight) << c.code;
}

TEST(BinariseTest, LocalAndDualMeansCompareWithTheInputMeans) {
  const Image2D input = RandomImage(23, 17, 6);
  Image2D local = input;
  BinariseLocalMean(local, 2);
  Image2D dual = AllocImage2D(23, 17).value();
  ASSERT_TRUE(BinariseDualMean(input, dual, 1, 4));
  for (int32_t y = 0; y < 17; ++y) {
    for (int32_t x = 0; x < 23; ++x) {
      // A pixel equal to its mean turns white, so a flat area comes out white.
      ASSERT_EQ(local[y][x], input[y][x] >= BruteMean(input, x, y, 2) ? 255 : 0) << x << "," << y;
      // Each mean is truncated before the two are averaged, and the average is truncated again:
      // 101 and 104 give 205 >> 1 = 102.
      const int32_t level = (BruteMean(input, x, y, 1) + BruteMean(input, x, y, 4)) >> 1;
      ASSERT_EQ(dual[y][x], input[y][x] >= level ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(BinariseTest, DensityMapSelectsTheMeanRadius) {
  const Image2D input = RandomImage(30, 12, 7);
  // Columns 0..9 dense (130), 10..19 medium (115), 20..29 sparse (114).
  const Image2D density = MakeImage(30, 12, [](int32_t x, int32_t) { return x < 10 ? 130 : x < 20 ? 115 : 114; });
  Image2D image = input;
  ASSERT_TRUE(BinariseByDensity(image, density, DensityRadii{}));
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      // The density picks only the radius. The window still takes in input pixels from
      // neighbouring columns of another density. The neighbours 114 and 115 fix the exact step
      // from radius 7 to 5.
      const int32_t r = x < 10 ? 3 : x < 20 ? 5 : 7;
      ASSERT_EQ(image[y][x], input[y][x] >= BruteMean(input, x, y, r) ? 255 : 0) << x << "," << y;
    }
  }
}

TEST(RidgeEdgeDensityTest, CountsForegroundEdgesInTheWindow) {
  std::mt19937 random(3);
  const Image2D binary = MakeImage(26, 21, [&](int32_t, int32_t) { return random() % 3 == 0 ? 0 : 255; });
  const Image2D orientation = MakeImage(26, 21, [&](int32_t, int32_t) {
    const uint32_t pick = random() % 8;
    // Mixes background pixels that still carry code 30 under bit 7, foreground pixels whose code
    // 127 lies outside 0..119, and ordinary codes.
    return pick == 0 ? 0x80 | 30 : pick == 1 ? 127 : static_cast<int32_t>(random() % 120);
  });
  // The map starts as the binary image because the call reads its input from it and writes the
  // result over it.
  Image2D map = binary;
  ASSERT_TRUE(RidgeEdgeDensity(map, orientation, 4));
  for (int32_t y = 0; y < 21; ++y) {
    for (int32_t x = 0; x < 26; ++x) {
      int32_t counted = 0, edges = 0;
      // Only inner pixels count, rows 1..19 and columns 1..24, since the 3 x 3 block around each
      // must fit in the 26 x 21 image.
      for (int32_t py = std::max(y - 4, 1); py <= std::min(y + 4, 19); ++py) {
        for (int32_t px = std::max(x - 4, 1); px <= std::min(x + 4, 24); ++px) {
          // Background pixels are left out of both the edges and the total, so they don't dilute
          // the share.
          if (orientation[py][px] & 0x80) continue;
          ++counted;
          int32_t sum = 0;
          for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) sum += binary[py + dy][px + dx];
          }
          // An edge is a block that mixes black and white: a sum of 0 is all black and 2295 all
          // white.
          edges += sum > 0 && sum < 9 * 255 ? 1 : 0;
        }
      }
      // Bit 7 is masked off, so a background pixel also gets a weighted value from the foreground
      // around it. Codes from 120 up weigh 100, which leaves the share unchanged.
      const int32_t code = orientation[y][x] & 0x7F;
      const int32_t weight = code < 120 ? OrientationWeightTable()[static_cast<size_t>(code)] : 100;
      // The order of the divisions matters because each one truncates: 20 edges among 50 pixels
      // give 102, and weight 78 then makes it 79.
      ASSERT_EQ(map[y][x], counted == 0 ? 0 : edges * 255 / counted * weight / 100) << x << "," << y;
    }
  }
}

TEST(RidgeEdgeDensityTest, AreasWithoutEdgesOrForegroundGiveZero) {
  Image2D black = MakeImage(20, 20, [](int32_t, int32_t) { return 0; });
  ASSERT_TRUE(RidgeEdgeDensity(black, AllocImage2D(20, 20).value(), 16));
  // These stripes are full of edges, so only the background orientation can bring the result to 0.
  Image2D stripes = MakeImage(20, 20, [](int32_t x, int32_t) { return x % 2 == 0 ? 0 : 255; });
  ASSERT_TRUE(RidgeEdgeDensity(stripes, MakeImage(20, 20, [](int32_t, int32_t) { return 0x80; }), 16));
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(black[y][x], 0);
      ASSERT_EQ(stripes[y][x], 0);
    }
  }
}

TEST(BinariseTest, AdaptiveBinarisationFollowsARidgePattern) {
  Image2D image = RidgePattern(64, 64, 20, 9);
  const Image2D grey = image;
  Image2D work = AllocImage2D(64, 64).value();
  ASSERT_TRUE(Binarise(image, work, AllocImage2D(64, 64).value(), BinariseSettings{}));
  int32_t checked = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 64; ++x) {
      ASSERT_TRUE(image[y][x] == 0 || image[y][x] == 255);
      // Only clearly dark or clearly light pixels are tested; for values from 60 to 196 the
      // outcome depends on the surroundings.
      if (grey[y][x] < 60) {
        EXPECT_EQ(image[y][x], 0) << x << "," << y;
        ++checked;
      }
      if (grey[y][x] > 196) {
        EXPECT_EQ(image[y][x], 255) << x << "," << y;
        ++checked;
      }
    }
  }
  // Makes sure the loop really tested a good part of the 4096 pixels.
  EXPECT_GT(checked, 1000);

  Image2D plain = grey, expected = grey;
  BinariseSettings fixed;
  fixed.adaptive = false;
  ASSERT_TRUE(Binarise(plain, work, AllocImage2D(64, 64).value(), fixed));
  BinariseLocalMean(expected, 5);
  // Reads all 4096 pixels from the pointer to row 0, which needs the rows to lie back to back
  // without padding.
  EXPECT_EQ(std::vector<uint8_t>(plain[0], plain[0] + 64 * 64),
            std::vector<uint8_t>(expected[0], expected[0] + 64 * 64));
}

TEST(Majority3x3Test, NeedsFiveWhitePixelsAndWhitensTheFrame) {
  // Column x of the 3 x 3 block around (x * 4 + 2, 2) holds x white pixels.
  Image2D image = MakeImage(40, 5, [](int32_t x, int32_t y) {
    // Numbers the nine cells row by row from 0; block 5 has cells 0 to 4 white. Columns with x % 4
    // == 0 stay black to separate the blocks.
    const int32_t block = x / 4, cell = (y - 1) * 3 + (x % 4 - 1);
    return x % 4 != 0 && y >= 1 && y <= 3 && cell < block ? 255 : 0;
  });
  Majority3x3(image);
  for (int32_t block = 0; block <= 9; ++block) EXPECT_EQ(image[2][block * 4 + 2], block >= 5 ? 255 : 0) << block;
  // The bitwise AND is 255 only if both opposite frame pixels are 255.
  for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(image[0][x] & image[4][x], 255);
  for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(image[y][0] & image[y][39], 255);
}

// Every inner pixel against its window sum taken from the untouched input,
// at widths round the sixteen pixels the rows are filtered in.
TEST(Majority3x3Test, EveryInnerPixelFollowsItsWindowOfTheInput) {
  // Width 3 has a single inner pixel, while 17 and 18 have 15 and 16, just below and exactly one
  // group.
  for (const int32_t width : {3, 15, 17, 18, 33, 47}) {
    const Image2D input = RandomImage(width, 6, 11);
    Image2D image = input;
    Majority3x3(image);
    for (int32_t y = 1; y < 5; ++y) {
      for (int32_t x = 1; x < width - 1; ++x) {
        int32_t sum = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
          for (int32_t dx = -1; dx <= 1; ++dx) sum += input[y + dy][x + dx];
        }
        // 1152 is 9 * 128, so the window mean must reach 128. In a black and white image five
        // white pixels give 1275 and pass, four give 1020 and fail.
        ASSERT_EQ(image[y][x], sum >= 1152 ? 255 : 0) << width << " at " << x << "," << y;
      }
    }
  }
}

TEST(RidgeDensityTest, ShareOfForegroundEdgePixels) {
  const Image2D fine = MakeImage(20, 20, [](int32_t, int32_t y) { return (y / 2) % 2 == 0 ? 0 : 255; });
  const Image2D foreground = AllocImage2D(20, 20).value();
  EXPECT_EQ(RidgeDensity(fine, foreground), 255);  // every window crosses an edge
  const Image2D solid = AllocImage2D(20, 20).value();
  EXPECT_EQ(RidgeDensity(solid, foreground), 0);
  const Image2D background = MakeImage(20, 20, [](int32_t, int32_t) { return 0x80; });
  // With no foreground pixel to count, the density must be 0 despite the edges.
  EXPECT_EQ(RidgeDensity(fine, background), 0);
  // Bands of 4: rows next to a band edge are edge pixels, 2 of every 4.
  const Image2D wide = MakeImage(20, 18, [](int32_t, int32_t y) { return ((y + 1) / 4) % 2 == 0 ? 0 : 255; });
  // The inner rows are 1..16, and rows 2, 3, 6, 7, 10, 11, 14 and 15 touch a band edge: 8 of 16,
  // truncated to 127.
  EXPECT_EQ(RidgeDensity(wide, AllocImage2D(20, 18).value()), 8 * 255 / 16);
}

}  // namespace
}  // namespace qz::fpalgo
