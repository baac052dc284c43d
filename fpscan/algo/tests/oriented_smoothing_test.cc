/*
 * Checks the table of 120 oriented kernels and the smoothing that averages each pixel along its
 * local ridge direction. A kernel is a strip, 11 pixels long and one wide, turned to the
 * direction; it stores a centre weight and half of the other weights, since the second half is the
 * same mirrored through the centre. The table is compared with listed rows, with a direct sampling
 * of the strip and with its own symmetries. The smoothing is then compared with a plain reference
 * that reads the unchanged input and leans on the table already checked.
 */
#include "fpscan/algo/oriented_smoothing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <set>
#include <tuple>
#include <utility>

#include "fpscan/algo/tests/image_fixtures.h"

namespace qz::fpalgo {
namespace {

using TapSet = std::set<std::tuple<int32_t, int32_t, int32_t>>;

// Collected in a set, so that comparisons do not depend on the order in which a kernel stores its
// taps.
TapSet Taps(const OrientedKernel& kernel) {
  TapSet taps;
  for (int32_t i = 0; i < kernel.count; ++i) {
    const KernelTap& t = kernel.taps[static_cast<size_t>(i)];
    taps.insert({t.dx, t.dy, t.weight});
  }
  return taps;
}

// Every tap in the stored half (dy < 0, or dy == 0 and dx < 0).
TapSet Canonical(TapSet taps) {
  TapSet out;
  for (auto [dx, dy, w] : taps) {
    // Turning a tap through the centre changes both signs, so (3, 1) is kept as (-3, -1) and (2,
    // 0) as (-2, 0).
    if (dy > 0 || (dy == 0 && dx > 0))
      out.insert({-dx, -dy, w});
    else
      out.insert({dx, dy, w});
  }
  return out;
}

TEST(OrientedKernelTableTest, KnownRows) {
  const auto& table = OrientedKernelTable();
  // Rows 0, 60, 15 and 30 stand for 0, 90, 22.5 and 45 degrees. A pixel wholly inside the strip
  // weighs 101 * 101 = 10201, the number of samples in it, and smaller weights belong to pixels
  // the strip covers in part.
  EXPECT_EQ(table[0].centre, 10201);
  EXPECT_EQ(Taps(table[0]), (TapSet{{-5, 0, 10201}, {-4, 0, 10201}, {-3, 0, 10201}, {-2, 0, 10201}, {-1, 0, 10201}}));
  EXPECT_EQ(table[60].centre, 10201);
  EXPECT_EQ(Taps(table[60]), (TapSet{{0, -5, 10201}, {0, -4, 10201}, {0, -3, 10201}, {0, -2, 10201}, {0, -1, 10201}}));
  EXPECT_EQ(table[1].centre, 10139);
  EXPECT_EQ(Taps(table[1]), (TapSet{{-5, -1, 1317},
                                    {-4, -1, 1071},
                                    {-3, -1, 803},
                                    {-2, -1, 533},
                                    {-1, -1, 270},
                                    {0, -1, 32},
                                    {-6, 0, 24},
                                    {-5, 0, 8848},
                                    {-4, 0, 9133},
                                    {-3, 0, 9400},
                                    {-2, 0, 9671},
                                    {-1, 0, 9934}}));
  EXPECT_EQ(table[15].centre, 9523);
  EXPECT_EQ(Taps(table[15]), (TapSet{{-5, -3, 64},
                                     {-5, -2, 5968},
                                     {-4, -2, 7120},
                                     {-3, -2, 2896},
                                     {-2, -2, 72},
                                     {-5, -1, 386},
                                     {-4, -1, 3923},
                                     {-3, -1, 8144},
                                     {-2, -1, 8800},
                                     {-1, -1, 4645},
                                     {0, -1, 759},
                                     {-2, 0, 2171},
                                     {-1, 0, 6396}}));
  EXPECT_EQ(table[30].centre, 9343);
  EXPECT_EQ(Taps(table[30]), (TapSet{{-4, -4, 3106},
                                     {-3, -4, 2550},
                                     {-4, -3, 2550},
                                     {-3, -3, 9242},
                                     {-2, -3, 2550},
                                     {-3, -2, 2550},
                                     {-2, -2, 9343},
                                     {-1, -2, 2550},
                                     {-2, -1, 2550},
                                     {-1, -1, 9343},
                                     {0, -1, 2550},
                                     {-1, 0, 2550}}));
}

// The strip rule: 1111 x 101 samples along and across a strip 11 long and one
// wide, each counted for the nearest pixel centre.
TEST(OrientedKernelTableTest, FirstRowsFollowTheStripSampling) {
  // An eighth of a turn is enough here: exchanging the axes leads from 0..30 to 30..60, and
  // mirroring leads from there to the rest, which the next test checks.
  for (int32_t d = 0; d <= 30; ++d) {
    SCOPED_TRACE(d);
    const double angle = d * std::numbers::pi / 120.0;
    std::map<std::pair<int32_t, int32_t>, int32_t> counts;
    for (int32_t k = 0; k < 1111; ++k) {
      for (int32_t j = 0; j < 101; ++j) {
        // Samples sit at the middle of their cells, 101 to the pixel both ways, so the 1111 along
        // the strip run from about -5.495 to 5.495, evenly about the centre.
        const double along = (k + 0.5) / 101 - 5.5, across = (j + 0.5) / 101 - 0.5;
        // Adding 0.5 before floor gives the nearest pixel for negative coordinates too, where a
        // plain cast would round towards zero.
        const auto x = static_cast<int32_t>(std::floor(along * std::cos(angle) - across * std::sin(angle) + 0.5));
        const auto y = static_cast<int32_t>(std::floor(along * std::sin(angle) + across * std::cos(angle) + 0.5));
        ++counts[{x, y}];
      }
    }
    TapSet expected;
    for (const auto& [offset, weight] : counts) {
      const auto [dx, dy] = offset;
      // The centre and the opposite half are left out, as in the stored kernels; the centre count
      // is compared separately.
      if (dy < 0 || (dy == 0 && dx < 0)) expected.insert({dx, dy, weight});
    }
    const OrientedKernel& kernel = OrientedKernelTable()[static_cast<size_t>(d)];
    EXPECT_EQ(kernel.centre, (counts[{0, 0}]));
    EXPECT_EQ(Taps(kernel), expected);
  }
}

TEST(OrientedKernelTableTest, EveryRowKeepsTotalShapeAndSymmetries) {
  const auto& table = OrientedKernelTable();
  for (int32_t d = 0; d < 120; ++d) {
    SCOPED_TRACE(d);
    const OrientedKernel& k = table[static_cast<size_t>(d)];
    ASSERT_GE(k.count, 5);
    ASSERT_LE(k.count, 15);
    // A stored tap acts on both sides of the centre and so counts twice. Row 0 gives 10201 + 2 * 5
    // * 10201 = 112211, and the equal total in all rows means that no direction gets more weight
    // than another.
    int64_t total = k.centre;
    for (auto [dx, dy, w] : Taps(k)) {
      EXPECT_TRUE(dy < 0 || (dy == 0 && dx < 0));
      EXPECT_LE(std::max(std::abs(dx), std::abs(dy)), kKernelReach);
      EXPECT_GE(w, 1);
      total += 2 * w;
    }
    EXPECT_EQ(Taps(k).size(), static_cast<size_t>(k.count));  // no offset twice
    EXPECT_EQ(total, kKernelTotal);

    // Flipping x turns direction d into 120 - d, and exchanging the axes turns it into 60 - d,
    // written as 180 - d to stay positive before the modulo. Row 15 thus corresponds to rows 105
    // and 45. Either operation can put taps into the half that is not stored, hence the call to
    // Canonical.
    TapSet mirrored, exchanged;
    for (auto [dx, dy, w] : Taps(k)) {
      mirrored.insert({-dx, dy, w});
      exchanged.insert({dy, dx, w});
    }
    const OrientedKernel& mirror = table[static_cast<size_t>((120 - d) % 120)];
    const OrientedKernel& exchange = table[static_cast<size_t>((180 - d) % 120)];
    EXPECT_EQ(mirror.centre, k.centre);
    EXPECT_EQ(Taps(mirror), Canonical(mirrored));
    EXPECT_EQ(exchange.centre, k.centre);
    EXPECT_EQ(Taps(exchange), Canonical(exchanged));
  }
}

// The oriented value computed directly from the untouched input, with the
// clipped divisor everywhere.
int32_t ReferenceValue(const Image2D& in, int32_t x, int32_t y, int32_t code) {
  const int32_t w = in.width(), h = in.height();
  int64_t sum = 0, divisor = 0;
  // Codes from 120 up name no direction, so the pixel gets the plain mean of its 3 x 3
  // neighbourhood, without the parts outside the image.
  if (code >= 120) {
    for (int32_t py = y - 1; py <= y + 1; ++py) {
      for (int32_t px = x - 1; px <= x + 1; ++px) {
        if (px < 0 || py < 0 || px >= w || py >= h) continue;
        sum += in[py][px];
        ++divisor;
      }
    }
    return static_cast<int32_t>(sum / divisor);
  }
  const OrientedKernel& k = OrientedKernelTable()[static_cast<size_t>(code)];
  sum = int64_t{k.centre} * in[y][x];
  divisor = k.centre;
  for (auto [dx, dy, weight] : Taps(k)) {
    // Applies the stored tap and its mirror image. Each side is tested against the image by
    // itself, since near an edge one may be inside and the other not.
    for (int32_t s : {1, -1}) {
      const int32_t px = x + s * dx, py = y + s * dy;
      // A tap outside the image is left out of the sum and of the divisor alike; dropping it from
      // the sum alone would darken the edges.
      if (px < 0 || py < 0 || px >= w || py >= h) continue;
      sum += int64_t{weight} * in[py][px];
      divisor += weight;
    }
  }
  return static_cast<int32_t>(sum / divisor);
}

// Sizes where the kernels are clipped by one edge, by two facing edges at
// once, and not at all in the middle.
TEST(SmoothAlongOrientationTest, MatchesDirectKernelMeanOfTheInputAtEveryPixel) {
  for (const auto& [w, h] : {std::pair{37, 29}, std::pair{12, 11}, std::pair{5, 4}, std::pair{1, 20}}) {
    const Image2D input = RandomImage(w, h, 5);
    std::mt19937 random(9);
    const Image2D orientation = MakeImage(w, h, [&](int32_t, int32_t) {
      // About one pixel in ten is undefined and one in ten carries the background flag, so both
      // cases occur next to ordinary codes.
      const uint32_t pick = random() % 10;
      const int32_t code = pick == 0 ? 127 : static_cast<int32_t>(random() % 120);
      return code | (pick == 1 ? kBackgroundBit : 0);  // the background bit is ignored
    });
    // The smoothing works in place, while the reference reads the untouched input. A result that
    // had picked up neighbours already smoothed would differ from it.
    Image2D image = input;
    ASSERT_TRUE(SmoothAlongOrientation(image, orientation));
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        ASSERT_EQ(image[y][x], ReferenceValue(input, x, y, orientation[y][x] & 0x7F))
            << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

TEST(SmoothAlongOrientationTest, HorizontalCodeAveragesTheRowSegment) {
  const Image2D input = RandomImage(24, 14, 3);
  Image2D image = input;
  ASSERT_TRUE(SmoothAlongOrientation(image, MakeImage(24, 14, [](int32_t, int32_t) { return 0; })));
  for (int32_t y = 0; y < 14; ++y) {
    for (int32_t x = 0; x < 24; ++x) {
      int32_t sum = 0, count = 0;
      // All weights of row 0 are equal and cancel out, which leaves the plain mean of up to 11
      // pixels in the row.
      for (int32_t px = std::max(x - 5, 0); px <= std::min(x + 5, 23); ++px, ++count) sum += input[y][px];
      ASSERT_EQ(image[y][x], sum / count) << x << "," << y;  // x = 2: 8 pixels, divisor 10201 * 8
    }
  }
}

TEST(SmoothAlongOrientationTest, RefusesOrientationOfAnotherSize) {
  Image2D image = RandomImage(10, 10, 1);
  const Image2D before = image;
  EXPECT_FALSE(SmoothAlongOrientation(image, AllocImage2D(10, 11).value()));
  // A refused call must leave the image as it was, so all 100 pixels are compared with the copy.
  EXPECT_EQ(std::vector<uint8_t>(image[0], image[0] + 100), std::vector<uint8_t>(before[0], before[0] + 100));
}

}  // namespace
}  // namespace qz::fpalgo
