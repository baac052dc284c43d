/*
 * Checks the estimate of local ridge orientation, first against a slow direct computation, then on
 * drawn ridge patterns and finally on synthetic prints together with the segmentation. The call
 * under test overwrites both of its images: the orientation image receives the codes, and the
 * input image is replaced by an unreliability value for each pixel. The segmentation reads both
 * afterwards, so the calls must come in that order, and a test that still needs the input has to
 * copy it first. Codes run from 0 to 119 over half a turn, 1.5 degrees each.
 */
#include "fpscan/algo/orientation_field.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/segmentation.h"
#include "fpscan/algo/tests/image_fixtures.h"
#include "fpscan/algo/tests/synthetic_prints.h"

namespace qz::fpalgo {
namespace {

// The estimate at (x, y) from window sums added up pixel by pixel.
OrientationEstimate NaiveEstimate(const Image2D& image, int32_t x, int32_t y, int32_t r, uint8_t level) {
  // One sum for each of four lines through the pixel: horizontal, falling diagonal, vertical and
  // rising diagonal. Differences are small along a ridge and large across it.
  std::array<int64_t, 4> sums{};
  // The window is clipped one pixel inside the image, so that the neighbours read below exist.
  for (int32_t yy = std::max(y - r, 1); yy <= std::min(y + r, image.height() - 2); ++yy) {
    for (int32_t xx = std::max(x - r, 1); xx <= std::min(x + r, image.width() - 2); ++xx) {
      const int32_t c = image[yy][xx];
      sums[0] += std::abs(c - image[yy][xx - 1]) + std::abs(c - image[yy][xx + 1]);
      sums[1] += std::abs(c - image[yy - 1][xx - 1]) + std::abs(c - image[yy + 1][xx + 1]);
      sums[2] += std::abs(c - image[yy - 1][xx]) + std::abs(c - image[yy + 1][xx]);
      sums[3] += std::abs(c - image[yy + 1][xx - 1]) + std::abs(c - image[yy - 1][xx + 1]);
    }
  }
  const int64_t side = 2 * r + 1;
  // The factor 71 / 100 is close to 1 / sqrt(2), the ratio of a straight step to a diagonal one.
  // The limit uses the full window area even where the window was clipped: for r = 12 and level 19
  // it is 2 * 625 * 19 = 23750.
  return OrientationFromDifferences(sums[0], sums[1] * 71 / 100, sums[2], sums[3] * 71 / 100, 2 * side * side * level);
}

TEST(OrientationFieldTest, MatchesWindowSumsTakenPixelByPixel) {
  struct Case {
    int32_t w, h, r;
    uint8_t level;
  };
  for (const Case& c : {Case{40, 30, 12, 19}, Case{23, 31, 0, 0}, Case{17, 9, 1, 3}, Case{30, 33, 4, 60}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " r " << c.r);
    // Smoothed noise, so that codes vary and some windows fall below the limit.
    Image2D image = RandomImage(c.w, c.h, static_cast<uint32_t>(c.w + c.r));
    BoxMean(image, 1);
    // The call replaces the image by the unreliability, so the reference needs this copy of the
    // input.
    const Image2D input = image;
    // Old codes and background flags in a chequerboard: the flag must survive the call, while the
    // old codes 5 and 7 must leave no trace.
    Image2D orientation = MakeImage(c.w, c.h, [](int32_t x, int32_t y) { return (x + y) % 2 ? 0x80 | 5 : 7; });
    ASSERT_TRUE(OrientationField(image, orientation, c.r, c.level));
    for (int32_t y = 0; y < c.h; ++y) {
      for (int32_t x = 0; x < c.w; ++x) {
        const OrientationEstimate e = NaiveEstimate(input, x, y, c.r, c.level);
        ASSERT_EQ(orientation[y][x], ((x + y) % 2 ? 0x80 : 0) | e.code) << x << "," << y;
        ASSERT_EQ(image[y][x], e.unreliability) << x << "," << y;
      }
    }
  }
}

TEST(OrientationFieldTest, ConstantImageIsUndefinedAndUnreliableEverywhere) {
  Image2D image = MakeImage(30, 20, [](int32_t, int32_t) { return 140; });
  Image2D orientation = AllocImage2D(30, 20).value();
  ASSERT_TRUE(OrientationField(image, orientation, 12, 19));
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 30; ++x) {
      ASSERT_EQ(orientation[y][x], kOrientationUndefined);
      ASSERT_EQ(image[y][x], 255);
    }
  }
  // Has as many pixels as the image but with the sides exchanged, so comparing the areas would not
  // be enough to refuse it.
  Image2D other = AllocImage2D(20, 30).value();
  EXPECT_FALSE(OrientationField(image, other, 12, 19));
}

TEST(OrientationFieldTest, FollowsRidgesOfEveryOrientation) {
  for (int32_t code : {0, 13, 30, 52, 60, 77, 90, 111}) {
    SCOPED_TRACE(code);
    Image2D image = RidgePattern(64, 64, code, 9.5);
    Image2D orientation = AllocImage2D(64, 64).value();
    ASSERT_TRUE(OrientationField(image, orientation, 12, 19));
    // Inside 13..50 the window of radius 12 and its neighbours fit into the image without
    // clipping: 13 - 12 = 1 and 50 + 12 = 62, the last column with a right neighbour.
    for (int32_t y = 13; y < 51; ++y) {
      for (int32_t x = 13; x < 51; ++x) {
        ASSERT_LE(OrientationDifference(orientation[y][x], code), 3) << x << "," << y;
        ASSERT_LT(image[y][x], 100) << x << "," << y;
      }
    }
  }
}

// Around cores and deltas the ridge direction turns within a few pixels, so a windowed estimate
// cannot be held to the model there.
bool FarFromSingularPoints(const SyntheticPrint& print, int32_t x, int32_t y) {
  for (const auto* points : {&print.cores, &print.deltas}) {
    for (const fpgen::SingularPoint& p : *points) {
      if (std::hypot(p.x - x, p.y - y) < 40) return false;
    }
  }
  return true;
}

// Signed difference a - b of two codes in -60..60.
double CodeDifference(double a, double b) {
  // fmod keeps the sign of its first argument, so the remainder lies between -120 and 120 and one
  // correction is enough: 118 against 3 gives 115 and then -5.
  double d = std::fmod(a - b, 120.0);
  if (d > 60) d -= 120;
  if (d < -60) d += 120;
  return d;
}

// Whether all pixels within `reach` of (x, y) (a square) are in contact, or
// all out of contact, from a summed-area table of the contact mask.
class ContactArea {
 public:
  explicit ContactArea(const SyntheticPrint& print) : w_(print.image.width()), h_(print.image.height()) {
    // One row and one column more than the image, all zero, so that the sums need no special case
    // at the top and left edges.
    table_.assign(static_cast<size_t>(w_ + 1) * (h_ + 1), 0);
    for (int32_t y = 0; y < h_; ++y) {
      for (int32_t x = 0; x < w_; ++x) {
        // Entry (x + 1, y + 1) counts the contact pixels above and to the left, including (x, y).
        // The two neighbouring rectangles overlap, so their common part is subtracted once.
        At(x + 1, y + 1) = print.InContact(x, y) + At(x, y + 1) + At(x + 1, y) - At(x, y);
      }
    }
  }
  // Pixels in contact in the clipped square, and the square's size.
  std::pair<int32_t, int32_t> Count(int32_t x, int32_t y, int32_t reach) {
    const int32_t x0 = std::max(x - reach, 0), y0 = std::max(y - reach, 0);
    // The right and lower bounds are exclusive. At the corner (0, 0) a reach of 16 leaves 17 * 17
    // = 289 pixels instead of 33 * 33.
    const int32_t x1 = std::min(x + reach + 1, w_), y1 = std::min(y + reach + 1, h_);
    return {At(x1, y1) - At(x0, y1) - At(x1, y0) + At(x0, y0), (x1 - x0) * (y1 - y0)};
  }

 private:
  int32_t& At(int32_t x, int32_t y) { return table_[static_cast<size_t>(y) * (w_ + 1) + x]; }
  int32_t w_, h_;
  std::vector<int32_t> table_;
};

TEST(OrientationFieldTest, SegmentationOfSyntheticPrintsFindsTheContactArea) {
  for (auto [seed, rotation, cut] : {std::tuple{21u, 5.0, 0.75}, {22u, -12.0, 0.6}}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    SyntheticPrint print = MakeSyntheticPrint(seed, rotation, cut, 8.0);
    Image2D work = EnhanceForOrientation(print.image);
    const int32_t w = work.width(), h = work.height();
    Image2D orientation = AllocImage2D(w, h).value();
    // From here on, work no longer holds the enhanced print but the unreliability, which is what
    // the segmentation takes as its second image.
    ASSERT_TRUE(OrientationField(work, orientation, 12, 19));
    const std::optional<uint8_t> result = SegmentForeground(orientation, work, {}, 16, 196);
    ASSERT_TRUE(result);
    EXPECT_LT(*result, 120);  // a clean print is accepted

    ContactArea contact(print);
    int32_t inside = 0, inside_foreground = 0, outside = 0, outside_background = 0;
    std::vector<double> errors;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const auto [touching, size] = contact.Count(x, y, 16);
        const bool foreground = !(orientation[y][x] & kBackgroundBit);
        // Pixels whose square is partly in contact count neither as inside nor as outside, which
        // leaves the exact course of the border open.
        if (touching == size && x >= 16 && y >= 16 && x < w - 16 && y < h - 16) {
          ++inside;
          inside_foreground += foreground;
          if (foreground && FarFromSingularPoints(print, x, y)) {
            errors.push_back(CodeDifference(orientation[y][x] & 0x7F, print.ModelCode(x, y)));
          }
        } else if (touching == 0) {
          ++outside;
          outside_background += !foreground;
        }
      }
    }
    // Without these minimum counts the equalities below could hold with hardly any pixel examined.
    ASSERT_GT(inside, 10000);
    ASSERT_GT(outside, 3000);
    // Well inside the contact area (and off the corners, where the clipped
    // window cannot pass the bar) everything is foreground; well outside it
    // nothing is.
    EXPECT_EQ(inside_foreground, inside);
    EXPECT_EQ(outside_background, outside);
    // Orientation away from the singular points, up to the finger's unknown
    // base angle (within 5.7 codes).
    ASSERT_GT(errors.size(), 20000u);
    // The mean error is taken as the base angle and removed, so the limits that follow measure the
    // scatter around it: no pixel off by more than 10 codes, and over 80 percent within 4.
    double offset = 0;
    for (double e : errors) offset += e;
    offset /= static_cast<double>(errors.size());
    EXPECT_LE(std::abs(offset), 7);
    int32_t close = 0;
    for (double e : errors) {
      ASSERT_LE(std::abs(e - offset), 10);
      close += std::abs(e - offset) <= 4;
    }
    EXPECT_GT(close, static_cast<int32_t>(errors.size()) * 8 / 10);
  }
}

}  // namespace
}  // namespace qz::fpalgo
