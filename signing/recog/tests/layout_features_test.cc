// Layout features and the linear scoring of the line search, on exact
// small fixtures.
#include "signing/recog/layout_features.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_io.h"
#include "signing/recog/line_segmentation.h"

namespace qz::recog {
namespace {

// One term of a linear model: which feature it reads, the value at which it contributes nothing,
// and its signed weight.
struct Term {
  uint8_t index, centre;
  int16_t weight;
};

// Packs terms into the byte layout LinearScore reads: a 32-bit count, then separate arrays of
// indexes, centres and 16-bit weights. A non-negative count replaces the real number of terms, so
// a test can store one that disagrees with the arrays. Nothing here limits the list to the 20
// terms a model holds.
std::vector<uint8_t> Model(const std::vector<Term>& terms, int32_t count = -1) {
  std::vector<uint8_t> model(linear_model::kSize, 0);
  base::StoreLe32(model.data(), static_cast<uint32_t>(count < 0 ? static_cast<int32_t>(terms.size()) : count));
  for (size_t t = 0; t < terms.size(); ++t) {
    model[linear_model::kIndexes + t] = terms[t].index;
    model[linear_model::kCentres + t] = terms[t].centre;
    base::StoreLe16(model.data() + linear_model::kWeights + 2 * t, static_cast<uint16_t>(terms[t].weight));
  }
  return model;
}

// The score is 127 plus the term sum divided by 128, held to 0..255. A value above its centre is
// divided by 256 minus the centre, one below it by the centre itself: 100 x 256 / 156 is 164,
// which adds 1 and gives 128. A centre of 0 under a negative value would divide by zero, so that
// term has to be skipped.
TEST(LinearScore, TermsAndLimits) {
  const int32_t features[3] = {200, 50, -1};
  struct Case {
    const char* name;
    std::vector<Term> terms;
    int32_t expected;
  } cases[] = {
      {"no terms", {}, 127},
      {"above the centre: 100 x 256 / 156", {{0, 100, 256}}, 128},
      {"below the centre: -50 x 256 / 100", {{1, 100, 256}}, 126},
      {"small sums truncate toward zero", {{1, 51, 100}}, 127},
      {"clamped high", {{0, 0, 32767}, {0, 0, 32767}}, 255},
      {"clamped low", {{1, 255, 32767}, {1, 255, 32767}}, 0},
      {"index beyond the features counts nothing", {{3, 0, 32767}}, 127},
      {"centre 0 under a value of -1 counts nothing", {{2, 0, 32767}}, 127},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> model = Model(c.terms);
    EXPECT_EQ(LinearScore(features, 3, model.data()), c.expected) << c.name;
  }
  // Each term is divided on its own: 1 x 200 / 156 twice gives 2, not 2.56.
  std::vector<uint8_t> twice = Model({{0, 100, 1}, {0, 100, 1}});
  EXPECT_EQ(LinearScore(features, 3, twice.data()), 127);
  // A term count beyond 20 reads 20 terms.
  std::vector<Term> many(20, Term{0, 0, 32767});
  std::vector<uint8_t> over = Model(many, 1000);
  EXPECT_EQ(LinearScore(features, 3, over.data()), 255);
}

// Touching boxes score 32. An overlap falls from there to 0 at half the typical size: -5 with size
// 20 leaves 5 of 10, so 16. A gap rises by 223 over one and a half typical heights: 30 x 223 / 60
// is 111, so 143, capped at 255. Sizes 0 and 1 and height 0 cover divisors that become zero.
TEST(GapScale, OverlapsAndGaps) {
  struct Case {
    int32_t gap, typical_size, typical_height, expected;
  } cases[] = {
      {-1, 1, 30, 0},    {-5, 20, 30, 16},   {-30, 20, 30, 0}, {0, 20, 40, 32},
      {30, 20, 40, 143}, {255, 20, 10, 255}, {0, 20, 0, 32},   {-1, 0, 30, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GapScale(c.gap, c.typical_size, c.typical_height), c.expected)
        << c.gap << " " << c.typical_size << " " << c.typical_height;
  }
}

// Four boxes 20 x 30 on one row: 0..19, 30..49, 55..74, 100..119; typical
// size and height 30.
class LayoutFeatures : public ::testing::Test {
 protected:
  // Box edges are inclusive, so x0 + 19 makes a box 20 wide. The records and typical measures are
  // stored directly, without running the segmentation.
  LayoutFeatures() {
    const int16_t x0[4] = {0, 30, 55, 100};
    for (int16_t i = 0; i < 4; ++i) {
      SegmentRecord s{x0[i], 10, static_cast<int16_t>(x0[i] + 19), 39, static_cast<int16_t>(i - 1), -1, i, i, 30, 30};
      StoreSegment(state(), seg_state::kSegments, i, s);
    }
    base::StoreLe16(state() + seg_state::kCount, 4);
    base::StoreLe16(state() + seg_state::kTypicalSize, 30);
    base::StoreLe16(state() + seg_state::kTypicalHeight, 30);
  }
  uint8_t* state() { return reinterpret_cast<uint8_t*>(memory_.data()); }
  // Word elements keep the state aligned for 32-bit access, and the extra one covers a size that
  // is not a multiple of four.
  std::vector<uint32_t> memory_ = std::vector<uint32_t>(line_state::kFixedPartEnd / 4 + 1, 0);
};

TEST_F(LayoutFeatures, SpanOfTwoSegments) {
  int32_t f[kSpanFeatureCount];
  SpanFeatures(state(), 1, 2, f);
  // Inner gap 6, outer gaps 11 (left, segment 0) and 26 (right, segment 3),
  // union 45 x 30 centred 14 below the mean top.
  const int32_t expected[kSpanFeatureCount] = {61, 51, 170, 86, 160, 153, 192, 119, 0, 3};
  // The gaps 6, 11 and 26 become f0, f3 and f4, for example 32 + 6 x 223 / 45 = 61. f6 is the
  // width, 45 x 128 / 30 = 192; f8 and f9 are the neighbours' indexes.
  for (int k = 0; k < kSpanFeatureCount; ++k) EXPECT_EQ(f[k], expected[k]) << "f" << k;
}

TEST_F(LayoutFeatures, SpanOfOneSegmentAtTheLinesStart) {
  int32_t f[kSpanFeatureCount];
  SpanFeatures(state(), 0, 0, f);
  // With no segment to the left, f3 is 255 and f8 is -1. A single segment has no inner gap, so f0
  // depends on the box's shape instead.
  const int32_t expected[kSpanFeatureCount] = {150, 116, 170, 255, 86, 98, 85, 119, -1, 1};
  for (int k = 0; k < kSpanFeatureCount; ++k) EXPECT_EQ(f[k], expected[k]) << "f" << k;
  // A sliver much taller than wide.
  StoreSegment(state(), seg_state::kSegments, 0, SegmentRecord{0, 0, 1, 40, -1, -1, 0, 0, 41, 41});
  SpanFeatures(state(), 0, 0, f);
  EXPECT_EQ(f[0], 170);
}

TEST_F(LayoutFeatures, PairOfRuns) {
  int32_t p[kPairLayoutFeatureCount];
  PairLayoutFeatures(state(), 1, 3, 3, false, p);
  // P = segments 1..2 (30..74), Q = segment 3 (100..119), same rows.
  const int32_t plain[kPairLayoutFeatureCount] = {113, 255, 0, 0, 81, 0, 0, 123};
  // p0 compares the widths, 20 x 256 / 45 = 113, and p1 the equal heights, capped at 255. p7 is 29
  // x 256 / 60 = 123, because the overlap is bottom minus top without the inclusive 1.
  for (int k = 0; k < kPairLayoutFeatureCount; ++k) EXPECT_EQ(p[k], plain[k]) << "p" << k;
  PairLayoutFeatures(state(), 1, 3, 3, true, p);
  EXPECT_EQ(p[4], 255);
  // The centred form puts level boxes at 128, where the plain form gives 0.
  EXPECT_EQ(p[5], 128);
  // Q lower by 15: the tops and bottoms differ by half the height.
  StoreSegment(state(), seg_state::kSegments, 3, SegmentRecord{100, 25, 119, 54, 2, -1, 3, 3, 30, 30});
  PairLayoutFeatures(state(), 1, 3, 3, false, p);
  EXPECT_EQ(p[2], 128);
  EXPECT_EQ(p[3], 128);
  EXPECT_EQ(p[5], 128);
  EXPECT_EQ(p[7], 14 * 256 / 60);  // rows overlap by 14 of 60
  PairLayoutFeatures(state(), 1, 3, 3, true, p);
  EXPECT_EQ(p[5], 255);  // 30 x 256 / 60 + 128, capped
}

}  // namespace
}  // namespace qz::recog
