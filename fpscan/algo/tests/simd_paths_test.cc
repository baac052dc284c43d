// Every vector path of the image stages against the scalar path on the same
// inputs, at each level this processor runs: row kernels on random and
// extreme values at odd widths, then whole stages on impressions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "fpscan/algo/binarise.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/extraction.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/oriented_pass.h"
#include "fpscan/algo/simd.h"
#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/tests/synthetic_prints.h"
#include "fpscan/algo/thinning.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {
namespace {

// The vector levels this processor runs (empty on other processors).
std::vector<SimdLevel> VectorLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level : AvailableSimdLevels()) {
    // The scalar level is the reference, so comparing it with itself would prove nothing.
    if (level != SimdLevel::kScalar) levels.push_back(level);
  }
  return levels;
}

// Widths round the block sizes and the lanes of both levels.
const int32_t kWidths[] = {1, 2, 3, 7, 15, 16, 17, 18, 31, 32, 33, 34, 35, 47, 64, 100, 257};

TEST(SimdPathsTest, TheProcessorRunsSse2AndTheLevelsAreOrdered) {
  const auto levels = AvailableSimdLevels();
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(levels.front(), SimdLevel::kScalar);
  EXPECT_TRUE(std::is_sorted(levels.begin(), levels.end()));
#if QZ_SIMD_X86
  EXPECT_NE(std::find(levels.begin(), levels.end(), SimdLevel::kSse2), levels.end());
#endif
  // With no override the highest available level is active. The inner block checks that an
  // override takes effect, and the line after it that leaving the scope restores the former level.
  EXPECT_EQ(ActiveSimdLevel(), levels.back());
  {
    ScopedSimdLevel scalar(SimdLevel::kScalar);
    EXPECT_EQ(ActiveSimdLevel(), SimdLevel::kScalar);
  }
  EXPECT_EQ(ActiveSimdLevel(), levels.back());
}

// Sums drawn to hit every branch of the estimate: random magnitudes, equal
// measures (undefined), ties between pairs, zeros and the largest measure.
std::vector<int32_t> EstimateSums(std::mt19937& random, int32_t width) {
  std::vector<int32_t> sums(static_cast<size_t>(width));
  for (int32_t& s : sums) {
    // Half of the draws are uniform over the whole range. The rest are split between 0, the limit
    // itself and values below 8, which are small enough for ties to turn up by chance.
    switch (random() % 6) {
      case 0:
        s = 0;
        break;
      case 1:
        s = static_cast<int32_t>(kNarrowMeasureLimit);
        break;
      case 2:
        s = static_cast<int32_t>(random() % 8);
        break;
      default:
        s = static_cast<int32_t>(random() % (kNarrowMeasureLimit + 1));
    }
  }
  return sums;
}

TEST(SimdPathsTest, RowEstimatesMatchTheScalarOnes) {
  std::mt19937 random(11);
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      for (int round = 0; round < 6; ++round) {
        std::vector<int32_t> h = EstimateSums(random, width), f = EstimateSums(random, width),
                             v = EstimateSums(random, width), r = EstimateSums(random, width);
        // Rounds 1 and 2 force whole rows of ties; the other rounds keep the four independent
        // draws.
        if (round == 1) f = v = r = h;  // four equal measures: undefined everywhere
        if (round == 2) f = h;          // ties between neighbouring pairs
        const DifferenceSumsRow sums{h.data(), f.data(), v.data(), r.data()};
        // The limits run from below zero to 2^40, whose low 32 bits are all zero: a path that cut
        // the limit to 32 bits would treat it as 0 and differ from the scalar row.
        for (int64_t limit : {int64_t{-1}, int64_t{0}, int64_t{23750}, kNarrowMeasureLimit, int64_t{1} << 40}) {
          SCOPED_TRACE(testing::Message()
                       << SimdLevelName(level) << " width " << width << " round " << round << " limit " << limit);
          std::vector<uint8_t> codes(h.size()), unreliable(h.size()), lane_codes(h.size()), lane_unreliable(h.size());
          EstimateRow(sums, width, limit, codes.data(), unreliable.data(), SimdLevel::kScalar);
          for (int32_t x = 0; x < width; ++x) {
            // The scalar row is itself checked pixel by pixel against the single estimate with
            // narrow off, so the vector comparison below rests on a verified reference.
            const OrientationEstimate e =
                EstimateFromDifferenceSums<true>(h[x], f[x], v[x], r[x], limit, /*narrow=*/false);
            ASSERT_EQ(codes[x], e.code) << x;
            ASSERT_EQ(unreliable[x], e.unreliability) << x;
          }
          EstimateRow(sums, width, limit, lane_codes.data(), lane_unreliable.data(), level);
          ASSERT_EQ(lane_codes, codes);
          ASSERT_EQ(lane_unreliable, unreliable);
          // Clearing the codes keeps the results of the previous call from passing for those of
          // the next, which gets a null unreliability row and must still produce the same codes.
          std::fill(lane_codes.begin(), lane_codes.end(), 0);
          EstimateRow(sums, width, limit, lane_codes.data(), nullptr, level);
          ASSERT_EQ(lane_codes, codes);
        }
      }
    }
  }
}

TEST(SimdPathsTest, LocalDifferencesMatchTheScalarOnes) {
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      // Heights 1 and 2 have no row with neighbours on both sides, and 3 is the first that has
      // one.
      for (int32_t height : {1, 2, 3, 5}) {
        // Random bytes, and extremes next to each other.
        for (const Image2D& image :
             {RandomImage(width, height, static_cast<uint32_t>(width * 7 + height)),
              MakeImage(width, height, [](int32_t x, int32_t y) { return (x * 3 + y) % 4 < 2 ? 0 : 255; })}) {
          for (int32_t y = 0; y < height; ++y) {
            SCOPED_TRACE(testing::Message() << SimdLevelName(level) << " " << width << "x" << height << " row " << y);
            // The four outputs lie one after another in a single buffer, so one comparison covers
            // them all. The different fills, 7 and 9, make an element that neither path writes
            // show up as a mismatch.
            std::vector<uint16_t> expected(4 * static_cast<size_t>(width), 7), found(expected.size(), 9);
            auto run = [&](std::vector<uint16_t>& out, SimdLevel at) {
              uint16_t* o = out.data();
              LocalDifferencesRow(image, y, o, o + width, o + 2 * width, o + 3 * width, at);
            };
            run(expected, SimdLevel::kScalar);
            run(found, level);
            ASSERT_EQ(found, expected);
          }
        }
      }
    }
  }
}

TEST(SimdPathsTest, WindowRowWorkMatchesTheScalarWork) {
  std::mt19937 random(5);
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      SCOPED_TRACE(testing::Message() << SimdLevelName(level) << " width " << width);
      const auto w = static_cast<size_t>(width);
      std::vector<uint8_t> in8(w), out8(w);
      std::vector<uint16_t> in16(w), out16(w);
      for (size_t x = 0; x < w; ++x) {
        in8[x] = static_cast<uint8_t>(random());
        out8[x] = static_cast<uint8_t>(random());
        in16[x] = static_cast<uint16_t>(random());
        out16[x] = static_cast<uint16_t>(random());
      }
      // Column updates with rows entering, leaving, or both.
      std::vector<int32_t> columns(w);
      // Starting below 2^30 leaves ample room for adding or taking away a 16-bit value without
      // overflow.
      for (int32_t& c : columns) c = static_cast<int32_t>(random() % (1 << 30));
      for (int mode = 0; mode < 3; ++mode) {
        std::vector<int32_t> expected = columns, found = columns;
        // Mode 0 only adds a row, mode 1 only removes one and mode 2 does both; a null pointer
        // stands for the absent row.
        const bool enters = mode != 1, leaves = mode != 0;
        window_rows::UpdateColumns(expected.data(), enters ? in8.data() : nullptr, leaves ? out8.data() : nullptr,
                                   width, SimdLevel::kScalar);
        window_rows::UpdateColumns(found.data(), enters ? in8.data() : nullptr, leaves ? out8.data() : nullptr, width,
                                   level);
        ASSERT_EQ(found, expected) << "8-bit mode " << mode;
        // The 16-bit update continues from the 8-bit results, which the assertion above has just
        // shown to be equal in both vectors.
        window_rows::UpdateColumns(expected.data(), enters ? in16.data() : nullptr, leaves ? out16.data() : nullptr,
                                   width, SimdLevel::kScalar);
        window_rows::UpdateColumns(found.data(), enters ? in16.data() : nullptr, leaves ? out16.data() : nullptr, width,
                                   level);
        ASSERT_EQ(found, expected) << "16-bit mode " << mode;
      }
      // Sliding sums, with columns large enough that a whole row's sum wraps
      // 32 bits while every window's fits.
      for (int32_t radius : {0, 1, 3, 12, 40, 300}) {
        // The bound follows from the number of columns a window can hold, which is never more than
        // the width. For radius 1 it is 2^31 / 4 = 536870912, so three columns stay below 2^31,
        // while a row of 257 such columns can go far beyond it.
        const int32_t largest = static_cast<int32_t>((int64_t{1} << 31) / (2 * std::min(radius, width) + 2));
        // The columns with the zeros the slide expects either side.
        std::vector<int32_t> padded(w + 2 * static_cast<size_t>(radius) + 1);
        // This leaves radius + 1 zeros ahead of column 0 and radius zeros after the last column. A
        // slide that adds column x + radius and drops column x - radius - 1 therefore stays inside
        // the buffer, even at x = 0.
        int32_t* columns_from_0 = padded.data() + radius + 1;
        for (int32_t x = 0; x < width; ++x) {
          columns_from_0[x] = static_cast<int32_t>(random() % static_cast<uint32_t>(largest));
        }
        // The sums cannot be negative, so a slot still holding -1 was never written.
        std::vector<int32_t> expected(w), found(w, -1);
        for (int32_t x = 0; x < width; ++x) {
          int64_t sum = 0;
          // The reference adds up each window afresh, clipped to the row and in 64 bits, so it
          // shares no running sum with the code under test.
          for (int32_t k = std::max(x - radius, 0); k <= std::min(x + radius, width - 1); ++k) sum += columns_from_0[k];
          expected[x] = static_cast<int32_t>(sum);
        }
        window_rows::SlideColumns(columns_from_0, width, radius, found.data(), SimdLevel::kScalar);
        ASSERT_EQ(found, expected) << "scalar radius " << radius;
        std::fill(found.begin(), found.end(), -1);
        window_rows::SlideColumns(columns_from_0, width, radius, found.data(), level);
        ASSERT_EQ(found, expected) << "radius " << radius;
        // Means of those windows for 8-bit values.
        for (int32_t rows : {1, 3, 25}) {
          std::vector<int32_t> sums(w);
          std::vector<uint8_t> expected_means(w), found_means(w);
          for (int32_t x = 0; x < width; ++x) {
            // The window is clipped at the row's ends, so the divisor changes along the row. With
            // width 7, radius 3 and 3 rows, x = 0 sees columns 0 to 3 and divides by 12, while x =
            // 3 sees all 7 and divides by 21.
            const int32_t count = rows * (std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1);
            // A sum of at most 255 times the count keeps the mean within a byte: for a count of 12
            // the largest sum is 3060, which gives 255. The exact maximum can be drawn too.
            sums[x] = static_cast<int32_t>(random() % (255 * static_cast<uint32_t>(count) + 1));
            expected_means[x] = static_cast<uint8_t>(sums[x] / count);
          }
          window_rows::DivideByWindow(sums.data(), width, radius, rows, found_means.data(), SimdLevel::kScalar);
          ASSERT_EQ(found_means, expected_means);
          window_rows::DivideByWindow(sums.data(), width, radius, rows, found_means.data(), level);
          ASSERT_EQ(found_means, expected_means) << "radius " << radius << " rows " << rows;
        }
      }
    }
  }
}

TEST(SimdPathsTest, InteriorSmoothingMatchesTheScalarSmoothing) {
  std::mt19937 random(9);
  FlatKernels kernels;
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      // 13 rows of random pixels (the kernels' reach either side of the middle
      // row), at a stride with room for any column's taps.
      const int32_t stride = width + 2 * kKernelReach;
      for (size_t code = 0; code < kernels.size(); ++code) {
        const OrientedKernel& kernel = OrientedKernelTable()[code];
        kernels[code].centre = static_cast<uint32_t>(kernel.centre);
        kernels[code].count = kernel.count;
        for (int32_t i = 0; i < kernel.count; ++i) {
          const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
          // A tap's row and column steps become one offset from the centre pixel. The offset
          // depends on the stride, so the kernels are rebuilt for each width: at width 7 the
          // stride is 19, and a tap one row up and two columns right lies at -17.
          kernels[code].offsets[static_cast<size_t>(i)] = tap.dy * static_cast<ptrdiff_t>(stride) + tap.dx;
          kernels[code].weights[static_cast<size_t>(i)] = static_cast<uint32_t>(tap.weight);
        }
      }
      // The extra bytes at the end, here and in the codes, give vector loads room to run past the
      // last pixel while staying inside the buffer.
      std::vector<uint8_t> rows(static_cast<size_t>(stride) * (2 * kKernelReach + 1) + kRowReadPast);
      // About a third of the pixels are pure black or white, which drives the weighted sums
      // towards their extremes.
      for (uint8_t& v : rows) v = random() % 3 == 0 ? 255 * (random() % 2) : static_cast<uint8_t>(random());
      // This is pixel 0 of the middle row, with the kernels' full reach available above, below and
      // to both sides of the row's pixels.
      const uint8_t* centre = rows.data() + static_cast<size_t>(stride) * kKernelReach + kKernelReach;
      // Codes changing at every pixel or in runs shorter and longer than the
      // lanes, 3 x 3 means, and pixels left alone.
      std::vector<uint8_t> codes(static_cast<size_t>(width) + kRowReadPast);
      for (int32_t run : {1, 5, 11}) {
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t pick = random() % 10;
          // Out of ten pixels about two are left alone, one gets a code from 120 to 254, four
          // follow the run pattern and three get a random oriented code. The random picks also
          // break up the runs.
          codes[x] = pick < 2   ? kLeavePixel
                     : pick < 3 ? static_cast<uint8_t>(120 + random() % 135)
                     : pick < 7 ? static_cast<uint8_t>((x / run) % 120)
                                : static_cast<uint8_t>(random() % 120);
          // The longest run replaces the mixture with unbroken stretches of 11 pixels: code 40 for
          // x from 0 to 10, 127 from 11 to 21, then pixels left alone from 22 to 32.
          if (run == 11) codes[x] = static_cast<uint8_t>((x / run) % 3 == 2 ? kLeavePixel : 40 + (x / run) % 2 * 87);
        }
        // Starting a third of the way in shifts the lanes against the row and checks that the
        // pixels before the start are treated alike. Widths below 3 start at 0 both times.
        for (int32_t begin : {0, width / 3}) {
          SCOPED_TRACE(testing::Message()
                       << SimdLevelName(level) << " width " << width << " runs " << run << " from " << begin);
          // Both outputs start with the same filler, so a pixel that one path writes and the other
          // leaves alone shows up unless the value written happens to be 77.
          std::vector<uint8_t> expected(static_cast<size_t>(width), 77), found = expected;
          SmoothInteriorRow(kernels, centre, stride, codes.data(), begin, width, expected.data(), SimdLevel::kScalar);
          SmoothInteriorRow(kernels, centre, stride, codes.data(), begin, width, found.data(), level);
          ASSERT_EQ(found, expected);
        }
      }
    }
  }
}

TEST(SimdPathsTest, ThinningRowsMatchTheScalarRows) {
  std::mt19937 random(21);
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      // Mostly black rows (every code occurs), sparse ones, and all black.
      for (uint32_t black_share : {2u, 5u, 9u, 10u}) {
        std::vector<uint8_t> rows(3 * static_cast<size_t>(width));
        for (uint8_t& v : rows) v = random() % 10 < black_share ? 0 : 255;
        const uint8_t* above = rows.data();
        const uint8_t* centre = above + width;
        const uint8_t* below = centre + width;
        // With west at 1 the rows above and below change places as well, which turns the
        // neighbourhood by half a turn; the same row code thus has to work from both directions.
        for (int32_t west : {-1, 1}) {
          SCOPED_TRACE(testing::Message()
                       << SimdLevelName(level) << " width " << width << " black " << black_share << " west " << west);
          // The result goes to a copy of the centre row, while the three input rows stay as they
          // were for the next call.
          std::vector<uint8_t> expected(centre, centre + width), found = expected;
          const bool removed = ThinRow(west < 0 ? above : below, centre, west < 0 ? below : above, west, width,
                                       expected.data(), SimdLevel::kScalar);
          // The returned flag has to match as well as the pixels, since a wrong flag would not
          // show in the row itself.
          ASSERT_EQ(
              ThinRow(west < 0 ? above : below, centre, west < 0 ? below : above, west, width, found.data(), level),
              removed);
          ASSERT_EQ(found, expected);
        }
      }
    }
  }
}

TEST(SimdPathsTest, StretchAndEdgeDensityRowsMatchTheScalarRows) {
  std::mt19937 random(17);
  for (SimdLevel level : VectorLevels()) {
    for (int32_t width : kWidths) {
      const auto w = static_cast<size_t>(width);
      // Random bytes with flat windows (spread 0), spreads past either end and
      // images at and beyond the bounds.
      std::vector<uint8_t> image(w), spread(w), mean(w);
      for (size_t x = 0; x < w; ++x) {
        image[x] = static_cast<uint8_t>(random());
        spread[x] = static_cast<uint8_t>(random() % 4 == 0 ? 0 : random() % 256);
        mean[x] = static_cast<uint8_t>(random());
      }
      // The stretch reads the means and overwrites them with its result, so each path needs a
      // fresh copy.
      std::vector<uint8_t> expected = mean, found = mean;
      StretchRow(image.data(), spread.data(), expected.data(), width, SimdLevel::kScalar);
      StretchRow(image.data(), spread.data(), found.data(), width, level);
      ASSERT_EQ(found, expected) << SimdLevelName(level) << " stretch, width " << width;
      // Window counts with no counted pixel, no edges, all edges, windows too
      // large for exact quotients of singles (E * 255 from 2^24 to below
      // 2^31), and codes of every weight, defined or not, with the background
      // bit or without.
      std::vector<int32_t> counted(w), edges(w);
      std::vector<uint8_t> orientation(w);
      for (size_t x = 0; x < w; ++x) {
        const uint32_t pick = random() % 20;
        // A fifth of the windows count no pixel. One in twenty may count up to 7999999, for which
        // the product with 255 is 2039999745, still below 2^31.
        counted[x] = pick < 4 ? 0 : static_cast<int32_t>(random() % (pick == 4 ? 8'000'000 : 1090));
        // Edges never outnumber the counted pixels. The + 1 makes equality possible and avoids a
        // remainder by zero when nothing is counted.
        edges[x] = random() % 3 == 0 ? counted[x] : static_cast<int32_t>(random() % (counted[x] + 1));
        orientation[x] = static_cast<uint8_t>(random());
      }
      std::vector<uint8_t> expected_map(w), found_map(w);
      EdgeDensityRow(counted.data(), edges.data(), orientation.data(), width, expected_map.data(), SimdLevel::kScalar);
      EdgeDensityRow(counted.data(), edges.data(), orientation.data(), width, found_map.data(), level);
      ASSERT_EQ(found_map, expected_map) << SimdLevelName(level) << " edge density, width " << width;
    }
  }
}

// Images the stages meet, at odd sizes: enhanced rings with noise (ridges of
// every orientation, round a core), their binarised form, noise and a flat image.
const std::vector<Image2D>& StageImages() {
  // The images are built once, on the first call, and then shared by the tests. The fixed seed and
  // the fixed order of the draws give the same noise in every run.
  static const std::vector<Image2D> images = [] {
    std::mt19937 random(8);
    auto rings = [&](int32_t w, int32_t h) {
      Image2D image = MakeImage(w, h, [&](int32_t x, int32_t y) {
        const double r = std::hypot(x - 0.4 * w, y - 0.6 * h);
        // The wave and the noise together stay between 128 - 90 - 15 = 23 and 128 + 90 + 15 = 233,
        // so no pixel leaves the byte range. One ring period is about 9 pixels.
        return static_cast<int32_t>(128 + 90 * std::cos(r * 0.7) + static_cast<int32_t>(random() % 31) - 15);
      });
      return EnhanceForOrientation(image);
    };
    Image2D binary = rings(83, 71);
    BinariseLocalMean(binary, 5);
    return std::vector<Image2D>{rings(97, 89), rings(61, 37), binary, RandomImage(19, 23, 3),
                                MakeImage(33, 17, [](int32_t, int32_t) { return 90; })};
  }();
  return images;
}

// A stage run at every level gives the scalar path's bytes.
void ExpectSameAtEveryLevel(const std::function<std::vector<uint8_t>(const Image2D&)>& stage) {
  // The images are fetched before any level is forced here, so the scalar and vector runs get
  // identical inputs, whichever path prepared them.
  for (const Image2D& image : StageImages()) {
    std::vector<uint8_t> expected;
    {
      // The override ends with this block, before the loop sets its own levels.
      ScopedSimdLevel scalar(SimdLevel::kScalar);
      expected = stage(image);
    }
    for (SimdLevel level : VectorLevels()) {
      ScopedSimdLevel at(level);
      ASSERT_EQ(stage(image), expected) << SimdLevelName(level) << " " << image.width() << "x" << image.height();
    }
  }
}

std::vector<uint8_t> Bytes(const Image2D& image) {
  std::vector<uint8_t> bytes;
  // Rows are copied one at a time and only up to the width, so any padding between them stays out
  // of the comparison.
  for (int32_t y = 0; y < image.height(); ++y) bytes.insert(bytes.end(), image[y], image[y] + image.width());
  return bytes;
}

TEST(SimdPathsTest, WindowStagesGiveTheScalarBytes) {
  ExpectSameAtEveryLevel([](const Image2D& input) {
    std::vector<uint8_t> out;
    // Radius 0 is the smallest window, and 128 exceeds every side of the stage images, so there
    // each window is clipped to the whole image.
    for (int32_t radius : {0, 1, 4, 16, 128}) {
      Image2D image = input;
      BoxMean(image, radius);
      const std::vector<uint8_t> b = Bytes(image);
      out.insert(out.end(), b.begin(), b.end());
    }
    Image2D image = input, mean = input;
    BoxMean(mean, 4);
    NormaliseLocalContrast(image, mean, 128);
    // The normalised picture replaces the means in the second image, so that is the one to
    // compare.
    const std::vector<uint8_t> b = Bytes(mean);
    out.insert(out.end(), b.begin(), b.end());
    Image2D binary = input;
    BinariseLocalMean(binary, 5);
    const std::vector<uint8_t> c = Bytes(binary);
    out.insert(out.end(), c.begin(), c.end());
    return out;
  });
}

TEST(SimdPathsTest, OrientationStagesGiveTheScalarBytes) {
  ExpectSameAtEveryLevel([](const Image2D& input) {
    std::vector<uint8_t> out;
    // The bytes of every step are gathered in one vector, so a difference in an intermediate
    // result is caught even if later steps would hide it.
    auto add = [&](const Image2D& image) {
      const std::vector<uint8_t> b = Bytes(image);
      out.insert(out.end(), b.begin(), b.end());
    };
    Image2D image = input;
    Image2D orientation = AllocImage2D(input.width(), input.height()).value();
    OrientationField(image, orientation, 12, 19);
    // The first argument is compared too, because the call overwrites it along with filling the
    // orientation.
    add(image);
    add(orientation);
    Image2D filled = input;
    FillRidgeGaps(filled, 12, 2);
    add(filled);
    Image2D smoothed = input;
    // This has to come before the strength map, which writes new codes into the same orientation
    // image.
    SmoothAlongOrientation(smoothed, orientation);
    add(smoothed);
    Image2D work = input;
    SingularPointList points;
    BridgeStrengthMap(filled, orientation, work, points, 12, BridgeLevels{});
    add(orientation);
    // The strengths are saved before the passes count them down.
    add(work);
    BridgePasses(filled, orientation, work);
    add(filled);
    // From here each step works on the output of the one before, so a difference between levels in
    // the repaired image can carry through to the thinned ridges.
    Binarise(filled, work, orientation, BinariseSettings{});
    Majority3x3(filled);
    // The return value joins the bytes, cut to 8 bits, so the levels must agree on it as well as
    // on the image.
    out.push_back(static_cast<uint8_t>(ThinRidges(filled, 12)));
    add(filled);
    return out;
  });
}

}  // namespace
}  // namespace qz::fpalgo
