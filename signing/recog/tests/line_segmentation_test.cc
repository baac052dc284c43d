// Segmentation of synthetic line traces in the line mode: strokes that form
// one character stay together, separate characters stay apart, malformed
// and foreign-mode traces give nothing, and a repeated or grown trace
// reports the segments it can reuse.
#include "signing/recog/line_segmentation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/line_stages.h"
#include "signing/recog/line_state.h"

namespace qz::recog {
namespace {

using Stroke = std::vector<std::pair<int, int>>;

std::vector<int16_t> MakeTrace(const std::vector<Stroke>& strokes, bool ended = true) {
  std::vector<int16_t> trace;
  for (const Stroke& stroke : strokes) {
    for (auto [x, y] : stroke) {
      trace.push_back(static_cast<int16_t>(x));
      trace.push_back(static_cast<int16_t>(y));
    }
    trace.push_back(-1);
    trace.push_back(0);
  }
  if (ended) {
    trace.push_back(-1);
    trace.push_back(-1);
  }
  return trace;
}

// A straight stroke from (x0, y0) to (x1, y1) sampled every 2 pixels.
Stroke Line(int x0, int y0, int x1, int y1) {
  Stroke s;
  int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 2;
  for (int k = 0; k <= steps; ++k) s.emplace_back(x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps);
  return s;
}

// A plus sign of side 40 with its top-left corner at (x, y).
std::vector<Stroke> Cross(int x, int y) {
  return {Line(x, y + 20, x + 40, y + 20), Line(x + 20, y, x + 20, y + 40)};
}

// A line of crosses 100 pixels apart ended by a one-stroke bar: a line's
// last segment loses a simple last stroke, so a cross there would split.
std::vector<Stroke> CrossesThenBar(int crosses) {
  std::vector<Stroke> strokes;
  for (int i = 0; i < crosses; ++i) {
    for (const Stroke& s : Cross(10 + 100 * i, 10)) strokes.push_back(s);
  }
  strokes.push_back(Line(30 + 100 * crosses, 10, 30 + 100 * crosses, 50));
  return strokes;
}

// A segment-pair model whose classifiers all score 127 (no terms) and
// whose thresholds are all `threshold`: 127 or more merges every pair a
// block is asked about, less merges none.
std::vector<uint8_t> PairModel(uint8_t threshold) {
  std::vector<uint8_t> model(seg_state::kPairModelBytes, 0);
  for (int m = 0; m < seg_state::kPairBlockCount; ++m) model[m] = threshold;
  return model;
}

class Segmentation : public ::testing::Test {
 protected:
  Segmentation() { SetSegmentPairModel(state(), nullptr, 0); }
  int32_t Run(const std::vector<int16_t>& trace, int32_t strokes, int mode = 2) {
    base::StoreLe16(state() + line_state::kWalkMode, static_cast<uint16_t>(mode));
    line_state::SetU32(state(), line_state::kPairCount, static_cast<uint32_t>(trace.size() / 2));
    trace_ = trace;
    const int16_t* address = trace_.data();
    std::memcpy(state() + line_state::kTrace, &address, sizeof(address));
    return SegmentLine(&reuse_, trace_.data(), strokes, state());
  }
  int32_t Run(const std::vector<Stroke>& strokes, int mode = 2) {
    return Run(MakeTrace(strokes), static_cast<int32_t>(strokes.size()), mode);
  }
  int32_t RunWithModel(const std::vector<Stroke>& strokes, int mode, const std::vector<uint8_t>& model) {
    model_ = model;
    SetSegmentPairModel(state(), model_.data(), static_cast<uint32_t>(model_.size()));
    return Run(strokes, mode);
  }
  SegmentRecord Segment(int32_t i) { return LoadSegment(state(), seg_state::kSegments, i); }
  uint8_t* state() { return reinterpret_cast<uint8_t*>(memory_.data()); }

  std::vector<uint32_t> memory_ = std::vector<uint32_t>(line_state::kFixedPartEnd / 4 + 1, 0xA5A5A5A5u);
  std::vector<int16_t> trace_;
  std::vector<uint8_t> model_;
  int32_t reuse_ = -1;
};

TEST_F(Segmentation, CrossesStayWholeAndApart) {
  ASSERT_EQ(Run(CrossesThenBar(3)), 4);
  for (int i = 0; i < 3; ++i) {
    SegmentRecord s = Segment(i);
    EXPECT_EQ(s.first_stroke, 2 * i);
    EXPECT_EQ(s.last_stroke, 2 * i + 1);
    // Each stroke's box was averaged with its core (a fifth off both ends
    // of the bar, a fifth off the bottom of the upright) before the merge.
    EXPECT_EQ(s.x0, 14 + 100 * i) << i;
    EXPECT_EQ(s.x1, 46 + 100 * i) << i;
    EXPECT_EQ(s.y0, 10) << i;
    EXPECT_EQ(s.y1, 46) << i;
    EXPECT_EQ(s.left, i - 1);
    EXPECT_EQ(s.right, i + 1);
    EXPECT_EQ(s.size, std::max(s.x1 - s.x0 + 1, s.y1 - s.y0 + 1));
  }
  EXPECT_EQ(Segment(3).first_stroke, 6);
  EXPECT_EQ(Segment(3).last_stroke, 6);
  EXPECT_EQ(Segment(3).right, -1);
  // The bar's core loses a fifth of its height at the bottom.
  EXPECT_EQ(Segment(3).y0, 10);
  EXPECT_EQ(Segment(3).y1, 46);
  EXPECT_EQ(Segment(3).size, 37);
  EXPECT_EQ(base::LoadLeI16(state() + seg_state::kTypicalSize), 37);
  EXPECT_EQ(Segment(0).neighbourhood_size, 37);
  EXPECT_EQ(reuse_, 0);
}

TEST_F(Segmentation, CrossAtTheLinesEndLosesItsSimpleLastStroke) {
  ASSERT_EQ(Run(Cross(10, 10)), 2);
  EXPECT_EQ(Segment(0).last_stroke, 0);
  EXPECT_EQ(Segment(1).first_stroke, 1);
  EXPECT_EQ(Segment(1).x0, 30);
  EXPECT_EQ(Segment(1).x1, 30);
}

TEST_F(Segmentation, ShortStrokeBelowJoinsTheSegmentAbove) {
  // A bar with a short stroke under it, then a separate cross so that the
  // pair is not the line's last segment.
  std::vector<Stroke> strokes = {Line(10, 20, 50, 20), Line(30, 60, 48, 60), Line(150, 20, 150, 60)};
  ASSERT_EQ(Run(strokes), 2);
  EXPECT_EQ(Segment(0).first_stroke, 0);
  EXPECT_EQ(Segment(0).last_stroke, 1);
  EXPECT_EQ(Segment(1).first_stroke, 2);
}

TEST_F(Segmentation, SimpleLastStrokeOfTheLineIsSplitOff) {
  ASSERT_EQ(Run({Line(10, 20, 50, 20), Line(30, 60, 48, 60)}), 2);
  EXPECT_EQ(Segment(1).first_stroke, 1);
  EXPECT_EQ(Segment(1).x0, 30);
}

TEST_F(Segmentation, TracesWithoutSegments) {
  struct Case {
    const char* name;
    std::vector<int16_t> trace;
    int32_t strokes;
    int mode;
  };
  std::vector<int16_t> cross = MakeTrace(Cross(0, 0));
  std::vector<int16_t> malformed = cross;
  malformed[7] = -2;
  const Case cases[] = {
      {"empty trace", {-1, -1}, 0, 2},
      {"only terminators", {-1, 0, -1, 0, -1, -1}, 2, 2},
      {"coordinate below -1", malformed, 2, 2},
      {"stroke count 0", cross, 0, 2},
      {"mode 3", cross, 2, 3},
      {"mode 4", cross, 2, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.trace, c.strokes, c.mode), 0) << c.name;
    EXPECT_EQ(reuse_, 0) << c.name;
    EXPECT_EQ(base::LoadLeI16(state() + seg_state::kCount), 0) << c.name;
  }
}

TEST_F(Segmentation, OnlyTheGivenStrokesAndTheStoredPairsAreRead) {
  std::vector<Stroke> strokes = CrossesThenBar(2);
  std::vector<int16_t> trace = MakeTrace(strokes);
  ASSERT_EQ(Run(trace, 3), 2);
  EXPECT_EQ(Segment(0).last_stroke, 1);
  EXPECT_EQ(Segment(1).first_stroke, 2);
  EXPECT_EQ(Segment(1).last_stroke, 2);
  // The trace cut inside its fourth stroke: the open stroke is not a segment
  // even when the caller counts it.
  std::vector<int16_t> open(trace.begin(),
                            trace.begin() + 2 * (strokes[0].size() + strokes[1].size() + strokes[2].size() + 3 + 2));
  ASSERT_EQ(Run(open, 4), 2);
  EXPECT_EQ(Segment(1).last_stroke, 2);
}

TEST_F(Segmentation, NoMoreThan1024Segments) {
  std::vector<Stroke> strokes;
  for (int i = 0; i < 1100; ++i)
    strokes.push_back({{(i % 300) * 100, (i / 300) * 300}, {(i % 300) * 100 + 1, (i / 300) * 300}});
  int32_t count = Run(strokes);
  ASSERT_GT(count, 0);
  ASSERT_LE(count, 1024);
  EXPECT_EQ(Segment(count - 1).last_stroke, 1023);
}

TEST_F(Segmentation, ReuseOfAnUnchangedPrefix) {
  std::vector<Stroke> line;
  for (int i = 0; i < 12; ++i) line.push_back(Line(10 + 100 * i, 10, 10 + 100 * i, 50));
  line.push_back(Line(1300, 30, 1340, 30));
  ASSERT_EQ(Run(line), 13);
  EXPECT_EQ(reuse_, 0);
  ASSERT_EQ(Run(line), 13);
  EXPECT_EQ(reuse_, 13);

  std::vector<Stroke> last_changed = line;
  last_changed.back() = Line(1300, 30, 1350, 30);
  ASSERT_EQ(Run(last_changed), 13);
  EXPECT_EQ(reuse_, 12);

  std::vector<Stroke> eight_changed = line;
  for (int i = 5; i < 13; ++i) eight_changed[i] = Line(15 + 100 * i, 10, 15 + 100 * i, 50);
  ASSERT_EQ(Run(eight_changed), 13);
  EXPECT_EQ(reuse_, 0);
}

TEST_F(Segmentation, OneStrokeTraceStartsWithoutReuse) {
  std::vector<Stroke> dash = {Line(10, 30, 50, 30)};
  ASSERT_EQ(Run(dash), 1);
  ASSERT_EQ(Run(dash), 1);
  EXPECT_EQ(reuse_, 0);
}

TEST_F(Segmentation, PairModesNeedAWholeModel) {
  std::vector<uint8_t> short_model = PairModel(255);
  short_model.pop_back();
  for (int mode : {3, 4}) {
    SetSegmentPairModel(state(), nullptr, 0);
    EXPECT_EQ(Run(Cross(10, 10), mode), 0) << mode;
    EXPECT_EQ(RunWithModel(Cross(10, 10), mode, short_model), 0) << mode;
    EXPECT_GT(RunWithModel(Cross(10, 10), mode, PairModel(0)), 0) << mode;
  }
}

TEST_F(Segmentation, PairModesMergeWhereTheClassifiersVote) {
  // Three strokes on one row with gaps: every block votes in the first
  // model, none in the second. Mode 4 keeps pairs with a gap apart.
  std::vector<Stroke> row = {Line(10, 10, 10, 50), Line(40, 10, 40, 50), Line(70, 10, 70, 50)};
  EXPECT_EQ(RunWithModel(row, 3, PairModel(255)), 1);
  EXPECT_EQ(Segment(0).last_stroke, 2);
  EXPECT_EQ(RunWithModel(row, 3, PairModel(0)), 3);
  EXPECT_EQ(RunWithModel(row, 4, PairModel(255)), 3);
}

TEST_F(Segmentation, LowLastStrokeJoinsItsPredecessorInPairModes) {
  // Without votes, the vertical pass still merges a last segment that sits
  // low in its window.
  EXPECT_EQ(RunWithModel({Line(10, 20, 50, 20), Line(60, 60, 100, 60)}, 3, PairModel(0)), 1);
  EXPECT_EQ(RunWithModel({Line(10, 20, 50, 20), Line(60, 20, 100, 20)}, 3, PairModel(0)), 2);
}

TEST_F(Segmentation, CrossingStrokesAskTheBlockOfTheirDirectionClasses) {
  // A rightward bar (class 0) crossed by a downward stroke (class 2) is a
  // near pair that only block 53 decides. Its one stump scores 137 when the
  // x-overlap feature exceeds 200 (it is 255 here).
  std::vector<uint8_t> model = PairModel(0);
  uint8_t* block = model.data() + seg_state::kPairBlocks + 53 * seg_state::kPairBlockBytes;
  block[0] = 5;
  block[64] = 200;
  base::StoreLe16(block + 128, 1280);
  struct Case {
    int block;
    uint8_t threshold;
    int32_t segments;
  } cases[] = {{53, 137, 1}, {53, 136, 2}, {52, 255, 2}, {0, 255, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> m = model;
    m[c.block] = c.threshold;
    EXPECT_EQ(RunWithModel({Line(10, 30, 50, 30), Line(30, 10, 30, 50)}, 3, m), c.segments)
        << "block " << c.block << " threshold " << int{c.threshold};
  }
}

TEST_F(Segmentation, PairFeaturesOfTwoSegments) {
  // Segments (10,30)-(50,30) and (100,10)-(100,50); typical height 41.
  ASSERT_EQ(RunWithModel({Line(10, 30, 50, 30), Line(100, 10, 100, 50)}, 3, PairModel(0)), 2);
  EXPECT_EQ(base::LoadLeI16(state() + seg_state::kTypicalHeight), 41);
  uint8_t f[kPairFeatureCount];
  PairFeatures(state(), 0, 1, f);
  // 70*128/41 and 50*256/41 cap at 255; -20*128/41 truncates to -62; the
  // pen moves (50, -20) between the segments; the boxes do not meet.
  const uint8_t expected[kPairFeatureCount] = {255, 128, 66, 190, 255, 0, 255, 4, 0};
  for (int k = 0; k < kPairFeatureCount; ++k) EXPECT_EQ(f[k], expected[k]) << "feature " << k;
}

TEST_F(Segmentation, SpanPlausibilityOfAPairGoingUpAndLeft) {
  ASSERT_EQ(RunWithModel({Line(60, 60, 100, 60), Line(10, 20, 50, 20)}, 3, PairModel(0)), 2);
  uint8_t f[kPairFeatureCount];
  PairFeatures(state(), 0, 1, f);
  const uint8_t expected[kPairFeatureCount] = {0, 66, 4, 4, 0, 0, 0, 0, 0};
  for (int k = 0; k < kPairFeatureCount; ++k) EXPECT_EQ(f[k], expected[k]) << "feature " << k;
  // The fixed stumps sum to -13307 for these features: score 24, refused.
  EXPECT_EQ(SpanPlausible(0, 1, state()), 0);
  EXPECT_EQ(SpanPlausible(0, 0, state()), 1);
  EXPECT_EQ(SpanPlausible(1, 1, state()), 1);
  // Written left to right the pair is not examined.
  ASSERT_EQ(RunWithModel({Line(10, 20, 50, 20), Line(60, 20, 100, 20)}, 3, PairModel(0)), 2);
  EXPECT_EQ(SpanPlausible(0, 1, state()), 1);
}

TEST(StumpClassifier, ScoresAndLimits) {
  const uint8_t features[kPairFeatureCount] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  struct Case {
    const char* name;
    std::vector<uint8_t> indexes, thresholds;
    std::vector<int16_t> weights;
    int32_t expected;
  } cases[] = {
      {"no terms", {0}, {0}, {0}, 127},
      {"above adds", {0}, {5}, {256}, 129},
      {"below subtracts", {0}, {15}, {256}, 125},
      {"equal counts nothing", {0}, {10}, {256}, 127},
      {"sum truncates toward zero", {0}, {15}, {200}, 126},
      {"stops at a zero weight", {0, 1}, {5, 5}, {0, 256}, 127},
      {"caps at 255", {1, 2}, {0, 0}, {20000, 20000}, 255},
      {"floors at 0", {1, 2}, {99, 99}, {20000, 20000}, 0},
      {"unknown feature index counts nothing", {9, 0}, {0, 5}, {20000, 256}, 129},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StumpClassifier(c.indexes.data(), c.thresholds.data(), c.weights.data(),
                              static_cast<int32_t>(c.weights.size()), features),
              c.expected)
        << c.name;
  }
}

TEST(MergeRules, OverlapAndSpacing) {
  auto box = [](int x0, int y0, int x1, int y1) {
    return SegmentRecord{static_cast<int16_t>(x0),
                         static_cast<int16_t>(y0),
                         static_cast<int16_t>(x1),
                         static_cast<int16_t>(y1),
                         -1,
                         -1,
                         0,
                         0,
                         41,
                         41};
  };
  struct Case {
    const char* name;
    SegmentRecord a, b;
    bool rule_b, rule_c;
  } cases[] = {
      {"one spans the other", box(10, 10, 50, 50), box(20, 20, 40, 40), true, false},
      {"short bar under a bar", box(10, 10, 50, 10), box(20, 30, 40, 30), true, true},
      {"apart on one row", box(10, 10, 50, 50), box(200, 10, 240, 50), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MergeRuleB(c.a, c.b), c.rule_b) << c.name;
    EXPECT_EQ(MergeRuleC(c.a, c.b), c.rule_c) << c.name;
  }
}

TEST(RelativePosition, ArrangementsOfTwoBoxes) {
  auto box = [](int x0, int y0, int x1, int y1) {
    return SegmentRecord{static_cast<int16_t>(x0),
                         static_cast<int16_t>(y0),
                         static_cast<int16_t>(x1),
                         static_cast<int16_t>(y1),
                         -1,
                         -1,
                         0,
                         0,
                         0,
                         0};
  };
  const SegmentRecord a = box(0, 0, 9, 9);
  struct Case {
    SegmentRecord b;
    int32_t expected;
  } cases[] = {
      {box(20, 0, 29, 9), 1},        // right, same rows
      {box(20, -20, 29, -10), 2},    // right and above
      {box(20, 20, 29, 29), 128},    // right and below
      {box(-20, -20, -10, -10), 8},  // left and above
      {box(-20, 20, -10, 29), 32},   // left and below
      {box(-20, 0, -11, 9), 16},     // left, same rows
      {box(2, 3, 7, 6), 0},          // overlapping
      {box(0, -20, 9, -11), 4},      // straight above
      {box(-5, -20, 2, -11), 8},     // above, reaching left
      {box(6, -20, 20, -11), 2},     // above, reaching right
      {box(0, 20, 9, 29), 64},       // straight below
      {box(-5, 20, 2, 29), 32},      // below, reaching left
      {box(6, 20, 20, 29), 128},     // below, reaching right
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RelativePosition(a, c.b), c.expected) << c.b.x0 << "," << c.b.y0 << "," << c.b.x1 << "," << c.b.y1;
  }
}

TEST(IsSimpleStroke, CountsTurns) {
  auto flat = [](const Stroke& s) {
    std::vector<int16_t> v;
    for (auto [x, y] : s) {
      v.push_back(static_cast<int16_t>(x));
      v.push_back(static_cast<int16_t>(y));
    }
    return v;
  };
  std::vector<int16_t> straight = flat(Line(0, 0, 60, 0));
  EXPECT_TRUE(IsSimpleStroke(straight.data(), static_cast<int32_t>(straight.size() / 2), 1));
  Stroke zigzag = Line(0, 0, 20, 20);
  for (const Stroke& part : {Line(20, 20, 40, 0), Line(40, 0, 60, 20), Line(60, 20, 80, 0)}) {
    zigzag.insert(zigzag.end(), part.begin() + 1, part.end());
  }
  std::vector<int16_t> z = flat(zigzag);
  int32_t n = static_cast<int32_t>(z.size() / 2);
  EXPECT_FALSE(IsSimpleStroke(z.data(), n, 2));
  EXPECT_TRUE(IsSimpleStroke(z.data(), n, 4));
  std::vector<int16_t> dot = {5, 5, 6, 6};
  EXPECT_TRUE(IsSimpleStroke(dot.data(), 2, 1));
}

}  // namespace
}  // namespace qz::recog
