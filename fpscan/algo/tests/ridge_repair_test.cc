/*
 * Exercises ridge repair on small generated images: closing gaps in ridges, turning unreliability
 * into a strength, and smoothing pixels as often as their strength says. BridgeStrengthMap comes
 * first, writing orientation codes into one image and strengths into the low three bits of a work
 * image. BridgePasses then takes both, changes the picture and counts the strengths down to zero.
 * Bits that share a byte with a code or strength belong to other data, so the tests also check
 * that they survive.
 */
#include "fpscan/algo/ridge_repair.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "fpscan/algo/oriented_smoothing.h"
#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

// Horizontal binary ridges: rows y with (y / 4) even are black.
Image2D HorizontalStripes(int32_t w, int32_t h) {
  return MakeImage(w, h, [](int32_t, int32_t y) { return (y / 4) % 2 == 0 ? 0 : 255; });
}

TEST(FillRidgeGapsTest, KeepsUnbrokenRidgesAndClosesABreak) {
  Image2D stripes = HorizontalStripes(48, 40);
  const Image2D clean = stripes;
  FillRidgeGaps(stripes, 12, 2);
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 48; ++x) ASSERT_EQ(stripes[y][x], clean[y][x]) << x << "," << y;
  }

  Image2D broken = HorizontalStripes(48, 40);
  // Rows 16 to 19 make up one whole black ridge, since 16 / 4 = 4 is even, so the break cuts it
  // right through.
  for (int32_t y = 16; y < 20; ++y) {
    for (int32_t x = 23; x < 26; ++x) broken[y][x] = 255;  // a 3-pixel break in one ridge
  }
  FillRidgeGaps(broken, 12, 2);
  for (int32_t y = 16; y < 20; ++y) {
    for (int32_t x = 23; x < 26; ++x) EXPECT_LT(broken[y][x], 128) << x << "," << y;
  }
  EXPECT_EQ(broken[21][24], 255);  // the valley beside the break stays white
}

TEST(BridgeStrengthTest, FollowsTheProfileRamp) {
  const BridgeLevels profile;
  // The steps fit a rise of 4 spread over 20 to 30 and rounded to nearest: 22 gives 0.8, so 1,
  // while 28 gives 3.2, so 3.
  const struct {
    int32_t unreliability;
    int32_t strength;
  } cases[] = {{0, 0}, {19, 0}, {20, 0}, {21, 0}, {22, 1}, {24, 2}, {27, 3}, {28, 3}, {29, 4}, {30, 4}, {255, 4}};
  for (const auto& c : cases) EXPECT_EQ(BridgeStrength(c.unreliability, profile), c.strength) << c.unreliability;

  // The base shifts the ramp and the result is clamped: 5 + 4 = 9 stops at the maximum, and -9 + 4
  // = -5 stops at 0.
  EXPECT_EQ(BridgeStrength(0, {.high = 30, .low = 20, .base = 2, .factor = 4}), 2);
  EXPECT_EQ(BridgeStrength(255, {.high = 30, .low = 20, .base = 5, .factor = 4}), kMaxBridgeStrength);
  EXPECT_EQ(BridgeStrength(255, {.high = 30, .low = 20, .base = -9, .factor = 4}), 0);
}

TEST(BridgeStrengthMapTest, SetsCodesAndStrengthsKeepingOtherBits) {
  const Image2D image = RandomImage(40, 40, 11);  // noise: unreliable everywhere
  // The codes 5 and 7 are leftovers that must be overwritten, while bit 0x80 marks the left half
  // as background and must stay.
  Image2D orientation = MakeImage(40, 40, [](int32_t x, int32_t) { return x < 20 ? 0x80 | 5 : 7; });
  Image2D work = MakeImage(40, 40, [](int32_t, int32_t) { return 0xA8 | 0x07; });
  SingularPointList points;
  points.count = 1;
  points.points[0] = {30, 30, 0, 1};
  ASSERT_TRUE(BridgeStrengthMap(image, orientation, work, points, 12, BridgeLevels{}));

  Image2D codes = AllocImage2D(40, 40).value();
  bool some_strength = false;
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) {
      EXPECT_EQ(orientation[y][x] & 0x80, x < 20 ? 0x80 : 0);
      EXPECT_EQ(work[y][x] & 0xF8, 0xA8);
      const int32_t strength = work[y][x] & 0x07;
      EXPECT_LE(strength, 4);
      const bool near_point = (x - 30) * (x - 30) + (y - 30) * (y - 30) < 256;
      if (x < 20 || near_point) {
        EXPECT_EQ(strength, 0) << x << "," << y;
      }
      some_strength |= strength > 0;
    }
  }
  // Without this check a map that left every strength at 0 would pass the loop above.
  EXPECT_TRUE(some_strength);

  // The codes are those measured on the image itself.
  Image2D measured_orientation = AllocImage2D(40, 40).value();
  Image2D scratch = AllocImage2D(40, 40).value();
  ASSERT_TRUE(BridgeStrengthMap(image, measured_orientation, scratch, SingularPointList{}, 12, BridgeLevels{}));
  for (int32_t y = 0; y < 40; ++y) {
    for (int32_t x = 0; x < 40; ++x) ASSERT_EQ(orientation[y][x] & 0x7F, measured_orientation[y][x]);
  }
}

TEST(BridgeStrengthMapTest, RefusesBadLevelsAndSizes) {
  const Image2D image = RandomImage(20, 20, 1);
  Image2D orientation = AllocImage2D(20, 20).value();
  Image2D work = AllocImage2D(20, 20).value();
  // Equal levels leave the ramp no width to rise over.
  EXPECT_FALSE(BridgeStrengthMap(image, orientation, work, {}, 12, {.high = 20, .low = 20}));
  Image2D small = AllocImage2D(20, 19).value();
  EXPECT_FALSE(BridgeStrengthMap(image, orientation, small, {}, 12, BridgeLevels{}));
}

TEST(BridgePassesTest, AllBackgroundNeedsOnePassThatChangesNothing) {
  const Image2D binary = RandomImage(30, 30, 2);
  Image2D image = binary;
  Image2D orientation = MakeImage(30, 30, [](int32_t, int32_t) { return 0x80; });
  Image2D work = MakeImage(30, 30, [](int32_t, int32_t) { return 0x05; });
  // Background everywhere turns the leftover strength 5 into 0, which leaves the passes nothing to
  // do.
  ASSERT_TRUE(BridgeStrengthMap(image, orientation, work, {}, 12, BridgeLevels{}));
  EXPECT_EQ(BridgePasses(image, orientation, work), 1);
  for (int32_t y = 0; y < 30; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      ASSERT_EQ(work[y][x], 0);
      ASSERT_EQ(image[y][x], binary[y][x]);
    }
  }
}

TEST(BridgePassesTest, SmoothsEachPixelAsOftenAsItsStrength) {
  const Image2D input = RandomImage(30, 26, 4);
  const Image2D orientation = MakeImage(30, 26, [](int32_t x, int32_t y) { return (x * 7 + y * 3) % 120; });
  // Strength 0 left, 1 in the middle band, 3 right; upper bits set throughout.
  Image2D work = MakeImage(30, 26, [](int32_t x, int32_t) { return 0x40 | (x < 10 ? 0 : x < 20 ? 1 : 3); });
  Image2D image = input;
  // Three passes serve the largest strength and a fourth finds none left.
  EXPECT_EQ(BridgePasses(image, orientation, work), 4);

  Image2D once = input;
  ASSERT_TRUE(SmoothAlongOrientation(once, orientation));
  for (int32_t y = 0; y < 26; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      ASSERT_EQ(work[y][x], 0x40);
      if (x < 10) {
        ASSERT_EQ(image[y][x], input[y][x]);
      }
      // Smoothed once, in the first pass, which read only input values.
      if (x >= 10 && x < 20) {
        ASSERT_EQ(image[y][x], once[y][x]) << x << "," << y;
      }
    }
  }
}

TEST(BridgePassesTest, ProfileStrengthsEndWithinFivePasses) {
  Image2D image = RandomImage(48, 48, 8);
  Image2D orientation = AllocImage2D(48, 48).value();
  Image2D work = AllocImage2D(48, 48).value();
  ASSERT_TRUE(BridgeStrengthMap(image, orientation, work, {}, 12, BridgeLevels{}));
  // The largest profile strength is 4, hence at most 4 + 1 passes; fewer than 2 would mean that no
  // pixel had any strength.
  const int32_t passes = BridgePasses(image, orientation, work);
  EXPECT_GE(passes, 2);
  EXPECT_LE(passes, 5);
}

}  // namespace
}  // namespace qz::fpalgo
