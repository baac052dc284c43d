/*
 * Tests a scorer that matches a pen trace against character models held in one binary block. The
 * trace's coordinate pairs are copied into strokes, joined across pen lifts and turned into
 * observations; AlignVariant then costs one variant of a character on them, and HmmVerifier writes
 * the scores behind the caller's codes. The stages share one HmmWorkspace that points into the
 * block, so the block must be set before alignment and stay alive while it runs. The closing tests
 * cover the validator that has to refuse blocks whose counts or offsets reach outside.
 */
#include "signing/recog/hmm_verifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/hmm_block.h"
#include "signing/recog/hmm_geometry.h"
#include "signing/recog/tests/hmm_block_fixture.h"
#include "testing/mutator.h"

namespace qz::recog {
namespace {

using namespace hmm_field;
using testing::ExactBlock;
using testing::FlatSegment;
using testing::HmmBlockBuilder;
using testing::HmmModel;
using testing::HmmSegment;
using testing::HmmVariant;

// Index of the direction of (dx, dy) among n evenly spaced ones, +x = 0,
// growing toward +y.
double TrueDirection(int dx, int dy, int n) {
  // atan2 answers between -pi and pi, so the lower half turn is moved up by a full turn to get an
  // index from 0 up to n. For (0, -5) and n = 16, -pi/2 becomes 3 pi/2, which is index 12.
  double a = std::atan2(dy, dx);
  if (a < 0) a += 2 * M_PI;
  return a * n / (2 * M_PI);
}

// Measures the shorter way round a circle of n, so 15.8 and 0 with n = 16 are 0.2 apart and not
// 15.8. Both values must already lie within one turn, because a difference above n would come out
// negative.
double CircularGap(double a, double b, double n) {
  double d = std::fabs(a - b);
  return d > n / 2 ? n - d : d;
}

TEST(HmmGeometryTest, DirectionQuantizerFixedCases) {
  // The zero vector has no direction and must give 0. With n = 7 the answer is not simply the
  // nearest index: (3, 10) lies at about 1.43 and must still give 2, so these values pin the
  // integer arithmetic itself.
  struct Case {
    int dx, dy, n, expected;
  } cases[] = {{0, 0, 8, 0},     {0, 0, 256, 0},   {1, 1, 8, 1},    {-1, 0, 8, 4},     {0, -5, 16, 12},
               {0, 5, 16, 4},    {10, 1, 16, 0},   {10, 5, 16, 1},  {5, 10, 16, 3},    {-10, 5, 16, 7},
               {-10, -5, 16, 9}, {10, -5, 16, 15}, {10, -1, 16, 0}, {1, 100, 256, 64}, {-3, -3, 32, 20},
               {10, 3, 7, 0},    {3, 10, 7, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(DirectionQuantizer(c.dx, c.dy, c.n), c.expected) << c.dx << "," << c.dy << " N=" << c.n;
  }
}

// Every quantiser stays within one step of the true direction.
TEST(HmmGeometryTest, DirectionQuantizerFollowsTheTrueAngle) {
  // These four circle sizes get the tolerance check; the odd size 7 is pinned by fixed cases
  // alone.
  for (int n : {8, 16, 32, 256}) {
    for (int dx = -40; dx <= 40; dx += 3) {
      for (int dy = -40; dy <= 40; dy += 2) {
        if (dx == 0 && dy == 0) continue;
        int q = DirectionQuantizer(dx, dy, n);
        ASSERT_GE(q, 0);
        ASSERT_LT(q, n);
        // The gap is taken on the circle, since a vector just below +x may be quantised to 0 while
        // its true index is close to n.
        EXPECT_LE(CircularGap(q, TrueDirection(dx, dy, n), n), 1.0) << dx << "," << dy << " N=" << n;
      }
    }
  }
}

TEST(HmmGeometryTest, CircularHelpers) {
  // The difference runs from the first argument to the second and wraps upward: 3 - 5 = -2, and -2
  // + 28 = 26. Swapping the arguments gives 2.
  EXPECT_EQ(CircularDiff(5, 3, 28), 26);
  EXPECT_EQ(CircularDiff(3, 5, 28), 2);
  // A difference of more than one turn is reduced as well: 300 - 256 = 44.
  EXPECT_EQ(CircularDiff(0, 300, 256), 44);
  EXPECT_EQ(CircularDistance(1, 27, 28), 2);
  // Exactly half a turn stays 14; one step more, 15, is measured the other way round as 28 - 15 =
  // 13.
  EXPECT_EQ(CircularDistance(0, 14, 28), 14);
  EXPECT_EQ(CircularDistance(0, 15, 28), 13);
  // The distance does not reduce its inputs: 86 - 10 = 76 is over half a turn, so 28 - 76 = -48
  // comes back. Callers get a true distance only for values inside one turn.
  EXPECT_EQ(CircularDistance(86, 10, 28), -48);
}

TEST(HmmGeometryTest, VectorAngleMatchesAtan2) {
  std::vector<uint8_t> block = HmmBlockBuilder().Build();
  // VectorAngle reads its arctangents from the block, so this also checks the table the builder
  // puts there. The pointer is into the vector's storage and ends with it.
  const uint8_t* table = block.data() + kArctangent;
  EXPECT_EQ(VectorAngle(0, 0, table), 0);
  EXPECT_EQ(VectorAngle(-5, 0, table), 180);
  EXPECT_EQ(VectorAngle(0, 5, table), 90);
  EXPECT_EQ(VectorAngle(0, -5, table), 270);
  EXPECT_EQ(VectorAngle(5, -5, table), 315);
  for (int dx = -30; dx <= 30; dx += 1) {
    for (int dy = -30; dy <= 30; dy += 7) {
      if (dx == 0 && dy == 0) continue;
      int angle = VectorAngle(dx, dy, table);
      ASSERT_GE(angle, 0);
      ASSERT_LT(angle, 360);
      // One degree of error is allowed, again on the circle, so 359 against a true angle of 0.4
      // would count as 1.4 and not as 358.6.
      EXPECT_LE(CircularGap(angle, TrueDirection(dx, dy, 360), 360), 1.0) << dx << "," << dy;
    }
  }
}

TEST(HmmGeometryTest, RootIsWithinOneOfTheTrueRoot) {
  EXPECT_EQ(HmmRoot(0, 0), 0);
  EXPECT_EQ(HmmRoot(3, 4), 5);
  // The exact root is about 29330.8, so the result is cut down and not rounded. 20740 is twice
  // 10370, the clamped frame coordinate seen in StraightStrokeObservations, and so the width
  // between two frames at opposite clamps.
  EXPECT_EQ(HmmRoot(-20740, -20740), 29330);
  for (int dx = 0; dx < 300; dx += 7) {
    for (int dy = -300; dy < 300; dy += 11) {
      double exact = std::sqrt(double(dx) * dx + double(dy) * dy);
      EXPECT_LE(std::fabs(HmmRoot(dx, dy) - exact), 1.0) << dx << "," << dy;
    }
  }
}

// Gives each test one workspace that its calls reuse, so what an earlier call left in the buffers
// is still there for the next. Results have to be read through the counts, since entries beyond
// them may be stale.
class HmmVerifierTest : public ::testing::Test {
 protected:
  HmmVerifierTest() : workspace_(std::make_unique<HmmWorkspace>()) {}

  // Fills in by hand the three inputs that extraction takes from the workspace, then stops before
  // scoring so that frames and observations can be inspected. The workspace keeps the raw block
  // pointer after the return, so a test that goes on to align must keep the vector alive.
  HmmWorkspace* Prepared(const std::vector<uint8_t>& block, const std::vector<int16_t>& trace) {
    workspace_->block = block.data();
    workspace_->features = base::LoadLe32(block.data() + kFeatureSelector);
    workspace_->observation_bytes = base::LoadLe32(block.data() + kObservationBytes);
    // The trace is a flat list x, y, x, y, while the count is in pairs, hence the division by two.
    ExtractObservations(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2));
    return workspace_.get();
  }

  // Scores of `codes` on `trace`; slots start at -7 so untouched ones show.
  std::vector<int32_t> Scores(const std::vector<uint8_t>& block, const std::vector<int16_t>& trace,
                              std::vector<uint32_t> codes) {
    // The verifier uses one array for input and output: n codes followed by n score slots. `codes`
    // is taken by value so it can be doubled here, and resize fills just the new second half.
    size_t n = codes.size();
    codes.resize(2 * n, static_cast<uint32_t>(-7));
    HmmVerifier(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2), codes.data(),
                static_cast<int32_t>(n), block.data());
    // The slots are unsigned words that hold signed scores, so they are converted back before a
    // test compares them.
    return std::vector<int32_t>(codes.begin() + n, codes.end());
  }

  std::unique_ptr<HmmWorkspace> workspace_;
};

// Flattens the valid points to x, y, x, y so they can be compared with a literal in the layout of
// a trace.
std::vector<int16_t> Points(const HmmWorkspace& w) {
  std::vector<int16_t> v;
  for (int i = 0; i < w.point_count; ++i) v.insert(v.end(), {w.points[i].x, w.points[i].y});
  return v;
}

TEST_F(HmmVerifierTest, CopyDropsRepeatsAndDoublesSinglePoints) {
  // Strokes: a repeated point, then six single-point strokes (the fifth and
  // sixth dropped), then a two-point stroke that ends the single run.
  std::vector<int16_t> trace = {-1, 0, 5, 5, 5, 5, 9, 5, -1, 0};
  // Each of these strokes has one point, at x = 20 to 25. Four are kept, so 24 and 25 must be
  // missing from the result.
  for (int i = 0; i < 6; ++i) trace.insert(trace.end(), {static_cast<int16_t>(20 + i), 7, -1, 0});
  trace.insert(trace.end(), {40, 40, 41, 41, -1, 0, 50, 50, -1, 0, -1, -1});
  CopyStrokes(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2));
  EXPECT_EQ(Points(*workspace_), (std::vector<int16_t>{5,  5, 9,  5, 20, 7, 20, 7,  21, 7,  21, 7,  22, 7,
                                                       22, 7, 23, 7, 23, 7, 40, 40, 41, 41, 50, 50, 50, 50}));
  // The kept strokes are 5-9, the four doubled single points, 40-41 and the doubled 50. The pen-up
  // pair at the start of the trace opens no empty stroke, and 50 is kept because the two-point
  // stroke before it reset the run.
  ASSERT_EQ(workspace_->stroke_count, 7);
  // Stroke 5 starts after 2 + 4 x 2 = 10 points. The last index is inclusive: 13 is the final one
  // of 14 points.
  EXPECT_EQ(workspace_->stroke_first[5], 10);
  EXPECT_EQ(workspace_->stroke_last[6], 13);
}

TEST_F(HmmVerifierTest, CopyEndsAtOutOfRangePointsAndKeepsAtMost64Strokes) {
  std::vector<int16_t> trace = {1, 1, 2, 2, 256, 3, 4, 4};
  // Copying stops for good at x = 256, so the valid pair (4, 4) behind it must not appear. The
  // stroke that was open at that moment is still kept.
  CopyStrokes(workspace_.get(), trace.data(), 4);
  EXPECT_EQ(Points(*workspace_), (std::vector<int16_t>{1, 1, 2, 2}));

  trace.clear();
  // 65 strokes of two points each, one more than the limit. The last is dropped whole, which
  // leaves 64 x 2 = 128 points.
  for (int s = 0; s < 65; ++s)
    trace.insert(trace.end(), {static_cast<int16_t>(s), 0, static_cast<int16_t>(s), 9, -1, 0});
  CopyStrokes(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2));
  EXPECT_EQ(workspace_->stroke_count, 64);
  EXPECT_EQ(workspace_->point_count, 128);

  trace.clear();
  // One unbroken stroke of 1100 points, with x and y in range and no two neighbours equal, so
  // nothing but the point limit can shorten it.
  for (int i = 0; i < 1100; ++i)
    trace.insert(trace.end(), {static_cast<int16_t>(i % 200), static_cast<int16_t>(i / 200)});
  CopyStrokes(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2));
  EXPECT_EQ(workspace_->point_count, kHmmMaxPoints);
  // The cut stroke still counts as a stroke, although neither a pen-up pair nor an end pair was
  // reached.
  EXPECT_EQ(workspace_->stroke_count, 1);
}

TEST_F(HmmVerifierTest, JoinInsertsEvenlySpacedGapPoints) {
  // Longest step 3, so the step is 4; the gap of 17 gets h = 5 parts.
  std::vector<int16_t> trace = {0, 0, 3, 0, -1, 0, 20, 0, 23, 0, -1, -1};
  CopyStrokes(workspace_.get(), trace.data(), 6);
  // Point i of the gap is 3 + 17 i / 5 with the fraction dropped: 6.4, 9.8, 13.2 and 16.6 become
  // 6, 9, 13 and 16.
  JoinStrokes(workspace_.get());
  EXPECT_EQ(Points(*workspace_), (std::vector<int16_t>{0, 0, 3, 0, 6, 0, 9, 0, 13, 0, 16, 0, 20, 0, 23, 0}));
  // Two points of the first stroke and four gap points come before the second stroke, so its range
  // has to move from 2..3 to 6..7.
  EXPECT_EQ(workspace_->stroke_first[1], 6);
  EXPECT_EQ(workspace_->stroke_last[1], 7);

  // A single stroke stays as it is.
  trace = {0, 0, 3, 0, 200, 0, -1, -1};
  CopyStrokes(workspace_.get(), trace.data(), 4);
  // The step of 197 lies inside a stroke, and filling applies just to gaps between strokes.
  JoinStrokes(workspace_.get());
  EXPECT_EQ(Points(*workspace_), (std::vector<int16_t>{0, 0, 3, 0, 200, 0}));

  // A long gap between full buffers is cut to the room that is left.
  trace.clear();
  // x climbs from 0 to 249 and comes back down, which keeps it in range, while y alternates
  // between 0 and 1 so that no point is dropped as a repeat. All 1010 points therefore reach the
  // buffer.
  for (int i = 0; i < 1010; ++i) {
    int k = i / 2 % 500;
    trace.insert(trace.end(), {static_cast<int16_t>(k < 250 ? k : 499 - k), static_cast<int16_t>(i % 2)});
  }
  trace.insert(trace.end(), {-1, 0, 250, 250, 251, 250, -1, -1});
  CopyStrokes(workspace_.get(), trace.data(), static_cast<int32_t>(trace.size() / 2));
  JoinStrokes(workspace_.get());
  // The room goes to the second stroke first: its two points must still end the buffer, and the
  // gap points take what is left between the strokes.
  EXPECT_EQ(workspace_->point_count, kHmmMaxPoints);
  EXPECT_EQ(workspace_->points[kHmmMaxPoints - 1].x, 251);
  EXPECT_EQ(workspace_->stroke_first[1], kHmmMaxPoints - 2);
}

TEST_F(HmmVerifierTest, StraightStrokeObservations) {
  std::vector<uint8_t> block = HmmBlockBuilder()
                                   .Set(kFeatureSelector, kHmmDirectionFeature | kHmmHeightFeature)
                                   .Set(kObservationBytes, 2)
                                   .Build();
  HmmWorkspace* w = Prepared(block, testing::StraightStroke());
  // The 11 frames give 9 observations, as the first and last frame yield none.
  ASSERT_EQ(w->frame_count, 11);
  ASSERT_EQ(w->observation_count, testing::kStraightStrokeObservations);
  EXPECT_EQ(w->mean_frame_step, 1033);
  // The frames are centred, so the two ends of the stroke lie at equal distances on either side of
  // 0.
  EXPECT_EQ(w->frames[0].x, -5600);
  EXPECT_EQ(w->frames[10].x, 5600);
  for (int t = 0; t < w->observation_count; ++t) {
    // An observation takes two bytes here, the direction symbol first and the height symbol
    // second, hence the stride of 2.
    EXPECT_EQ(w->observations[2 * t], 0) << t;      // angle 0, symbol 0 / 45
    EXPECT_EQ(w->observations[2 * t + 1], 8) << t;  // height symbol of y = 0
  }
  // The vertical spread (0, so 1) blows x up past the clamp.
  block = HmmBlockBuilder().Set(kSpreadMode, 0).Build();
  // The rebuilt vector may have new storage, so the workspace needs the new pointer and the
  // observations must be extracted again.
  w = Prepared(block, testing::StraightStroke());
  EXPECT_EQ(w->frames[0].x, -10370);
}

TEST_F(HmmVerifierTest, RawFeaturesAreWrittenAsNumbers) {
  std::vector<uint8_t> block =
      HmmBlockBuilder()
          .Set(kFlags, kHmmRawFeatures)
          .Set(kFeatureSelector, kHmmDirectionFeature | kHmmDisplacementFeature | kHmmHeightFeature)
          .Set(kObservationBytes, 10)
          .Build();
  // The trace is one stroke straight along +y, which fixes the signs expected below.
  HmmWorkspace* w = Prepared(block, {0, 0, 0, 100, -1, 0, -1, -1});
  ASSERT_GT(w->observation_count, 0);
  // Raw values are signed 16-bit little-endian numbers. Direction fills bytes 0 to 3 with the
  // angle first, displacement bytes 4 to 7 as dx then dy, and height bytes 8 and 9, which makes
  // the 10 bytes set above.
  const uint8_t* o = w->observations;
  EXPECT_EQ(base::LoadLeI16(o), 90);
  EXPECT_EQ(base::LoadLeI16(o + 2), 0);
  EXPECT_EQ(base::LoadLeI16(o + 4), 0);
  EXPECT_GT(base::LoadLeI16(o + 6), 0);
  // Offset 10 is the start of the second observation, so this reads its dx and would catch a wrong
  // stride.
  EXPECT_EQ(base::LoadLeI16(o + 4 + 10), 0);
  EXPECT_EQ(base::LoadLeI16(o + 8), 7 - 3);  // the first inner frame lies at y = -2520
}

// Pen-up frames: symbol mode marks them 28 + direction, raw mode with a
// pen-up flag removes exactly those frames, raw mode without keeps them.
TEST_F(HmmVerifierTest, PenUpFramesAreMarkedOrRemoved) {
  std::vector<int16_t> trace = {0, 0, 60, 0, -1, 0, 0, 80, 60, 80, -1, 0, -1, -1};
  // The block is a temporary that ends with this statement. What follows reads just the counts and
  // symbols held in the workspace.
  HmmWorkspace* w = Prepared(HmmBlockBuilder().Build(), trace);
  int32_t all = w->observation_count;
  int gaps = 0;
  for (int t = 0; t < all; ++t) {
    // Pen-down directions stay below 28, so one comparison tells the two kinds apart. The eight
    // pen-up directions fill 28 to 35.
    if (w->observations[t] >= 28) {
      ++gaps;
      EXPECT_LE(w->observations[t], 35);
    }
  }
  // Both kinds must occur, otherwise the two counts compared below could agree without showing
  // that frames were kept or removed.
  EXPECT_GT(gaps, 0);
  EXPECT_LT(gaps, all);

  std::vector<uint8_t> kept = HmmBlockBuilder().Set(kFlags, kHmmRawFeatures).Set(kObservationBytes, 4).Build();
  EXPECT_EQ(Prepared(kept, trace)->observation_count, all);
  std::vector<uint8_t> removed = HmmBlockBuilder().Set(kFlags, kHmmRawFeatures | 2).Set(kObservationBytes, 4).Build();
  // Same trace, same frames: the count must fall by exactly the number of pen-up symbols found in
  // symbol mode.
  EXPECT_EQ(Prepared(removed, trace)->observation_count, all - gaps);
}

TEST_F(HmmVerifierTest, TracesWithoutFramesGiveNoObservations) {
  std::vector<uint8_t> block = HmmBlockBuilder().Build();
  // The trace holds nothing but its end pair.
  EXPECT_EQ(Prepared(block, {-1, -1})->observation_count, 0);
  EXPECT_EQ(Prepared(block, {7, 7, -1, 0, -1, -1})->observation_count, 0);  // one point, doubled
}

// Puts symbols straight into the workspace and so bypasses extraction. largest_symbol has to be
// kept in step, because it stands for the whole sequence when symbols are compared with the width
// of the emission rows.
void SetObservations(HmmWorkspace* w, const std::vector<uint8_t>& symbols) {
  w->observation_bytes = 1;
  w->observation_count = static_cast<int32_t>(symbols.size());
  w->largest_symbol = 0;
  for (size_t t = 0; t < symbols.size(); ++t) {
    w->observations[t] = symbols[t];
    w->largest_symbol = std::max<int32_t>(w->largest_symbol, symbols[t]);
  }
}

TEST_F(HmmVerifierTest, CountDirectionRuns) {
  // Runs are measured on the circle of 28, so 1 and 27 are 2 apart and stay together. {0, 4, 8}
  // has two equal steps but one break, which shows that a symbol is not simply compared with the
  // one before it. Pen-up symbols such as 30 do not join a run of pen-down ones.
  struct Case {
    std::vector<uint8_t> symbols;
    int32_t runs;
  } cases[] = {{{0, 1, 2, 10, 11, 30}, 3}, {{1, 27, 3}, 1}, {{5}, 1}, {{0, 4, 8}, 2}, {{30, 31, 30}, 1}};
  for (const Case& c : cases) {
    SetObservations(workspace_.get(), c.symbols);
    EXPECT_EQ(CountDirectionRuns(*workspace_), c.runs);
  }
}

// One state as the reference search sees it: a row of emission costs indexed by symbol, and the
// two transition costs. The row is borrowed from the block or from the test's own segments, which
// must outlive it.
struct State {
  const uint8_t* row;
  int stay;
  int exit;
};

// Cheapest assignment of the observations to the states in order: state 0
// takes at least two, every later state at least one; each observation
// costs its state's emission plus the stay cost, or the exit cost when it is
// the state's last.
int64_t BruteForceAlignment(const std::vector<State>& states, const std::vector<uint8_t>& o, size_t k, size_t t) {
  // Running out of states is a success only if the observations are used up too. INT64_MAX marks
  // an impossible split.
  if (k == states.size()) return t == o.size() ? 0 : INT64_MAX;
  size_t least = k == 0 ? 2 : 1;
  int64_t best = INT64_MAX;
  int64_t cost = 0;
  // `end` is the last observation tried for state k. The cost of staying grows along the loop, so
  // each possible end is priced without adding up its prefix again.
  for (size_t end = t; end < o.size(); ++end) {
    size_t taken = end - t + 1;
    cost += states[k].row[o[end]];
    if (taken < least) {
      cost += states[k].stay;
      continue;
    }
    int64_t rest = BruteForceAlignment(states, o, k + 1, end + 1);
    // The check has to come before the sum, since adding to INT64_MAX would overflow.
    if (rest != INT64_MAX) best = std::min(best, cost + states[k].exit + rest);
    cost += states[k].stay;
  }
  return best;
}

TEST_F(HmmVerifierTest, AlignmentMatchesExhaustiveSearch) {
  // The fixed seed makes a failing round repeatable by its number.
  std::mt19937 rng(77);
  auto byte = [&](int limit) { return static_cast<uint8_t>(rng() % limit); };
  for (int round = 0; round < 200; ++round) {
    // Odd rounds put connector states between the segments, even rounds do not.
    bool connectors = round % 2 == 1;
    std::vector<HmmSegment> segments;
    int segment_count = 1 + static_cast<int>(rng() % 3);
    for (int s = 0; s < segment_count; ++s) {
      HmmSegment seg;
      int states = 1 + static_cast<int>(rng() % 2);
      for (int k = 0; k < states; ++k) {
        seg.transitions.push_back(byte(3));
        std::vector<uint8_t> row(64);
        for (auto& c : row) c = byte(40);
        seg.rows.push_back(row);
      }
      segments.push_back(seg);
    }
    std::vector<std::pair<uint8_t, uint8_t>> transitions;
    // 33 pairs are needed because a connector's high nibble counts in steps of 16: its largest
    // value here, 2, selects pair 32. Segment states use pairs 0 to 2.
    for (int i = 0; i < 33; ++i) transitions.emplace_back(byte(20), byte(20));
    std::vector<std::vector<uint8_t>> connector_rows(3, std::vector<uint8_t>(64));
    for (auto& row : connector_rows) {
      for (auto& c : row) c = byte(40);
    }
    HmmVariant variant;
    for (int s = 0; s < segment_count; ++s) variant.segments.push_back(static_cast<uint16_t>(s));
    // There is one connector per gap, so one fewer than segments. The high nibble picks the
    // transition pair and the low nibble the connector row.
    for (int g = 0; g + 1 < segment_count; ++g)
      variant.connectors.push_back(static_cast<uint8_t>((rng() % 3) << 4 | rng() % 3));
    std::vector<uint8_t> block = HmmBlockBuilder()
                                     .Set(kConnectors, connectors)
                                     .Transitions(transitions)
                                     .ConnectorRows(connector_rows)
                                     .Segments(segments)
                                     .Models({{0x41, {variant}}})
                                     .Build();
    ASSERT_TRUE(ValidateHmmBlock(block.data(), block.size()));
    const uint8_t* b = block.data();
    // Builds the chain that AlignVariant should walk: the states of each segment in order, with
    // one connector state in front of every segment but the first.
    std::vector<State> states;
    for (int s = 0; s < segment_count; ++s) {
      if (s > 0 && connectors) {
        uint8_t c = variant.connectors[s - 1];
        // A pair is two bytes, stay then exit. The connector byte 0x21 selects pair 2 x 16 = 32,
        // at byte 64 of the table, and emission row 1.
        const uint8_t* pair = b + base::LoadLe32(b + kTransitions) + 2 * (c >> 4) * 16;
        states.push_back({b + base::LoadLe32(b + kConnectorRows) + 64 * (c & 15), pair[0], pair[1]});
      }
      for (size_t k = 0; k < segments[s].rows.size(); ++k) {
        const uint8_t* pair = b + base::LoadLe32(b + kTransitions) + 2 * segments[s].transitions[k];
        // The row comes from the test's own data and not from the block, so a row stored or looked
        // up in the wrong place shows as a different cost.
        states.push_back({segments[s].rows[k].data(), pair[0], pair[1]});
      }
    }
    // There are 2 to 7 more observations than states, so the length rule never refuses the
    // variant, yet the exhaustive search stays small.
    std::vector<uint8_t> o(states.size() + 2 + rng() % 6);
    for (auto& symbol : o) symbol = byte(64);
    workspace_->block = b;
    SetObservations(workspace_.get(), o);
    // The first code entry is found in two steps: the header gives the offset of a table, and that
    // table's first word is relative to the entry base.
    const uint8_t* entry =
        b + base::LoadLe32(b + kCodeEntryBase) + base::LoadLe32(b + base::LoadLe32(b + kCodeEntryOffsets));
    // The variant starts two bytes into the entry, behind the byte that holds the number of
    // variants.
    ASSERT_EQ(AlignVariant(workspace_.get(), entry + 2), BruteForceAlignment(states, o, 0, 0)) << "round " << round;
  }
}

TEST_F(HmmVerifierTest, AlignmentRefusesVariantsThatCannotFit) {
  auto align = [&](std::vector<HmmSegment> segments, std::vector<uint16_t> ids, size_t observations,
                   uint8_t symbol = 3) {
    // This block ends with the lambda, so the pointer set on the next line is good for this one
    // alignment and is set anew by each call.
    std::vector<uint8_t> block = HmmBlockBuilder().Segments(segments).Models({{0x41, {{ids, {}}}}}).Build();
    workspace_->block = block.data();
    SetObservations(workspace_.get(), std::vector<uint8_t>(observations, symbol));
    const uint8_t* b = block.data();
    const uint8_t* entry =
        b + base::LoadLe32(b + kCodeEntryBase) + base::LoadLe32(b + base::LoadLe32(b + kCodeEntryOffsets));
    return AlignVariant(workspace_.get(), entry + 2);
  };
  // S + 1 must stay below T.
  EXPECT_EQ(align({FlatSegment(3, 1, 0)}, {0}, 4), kHmmNoScore);
  // Three states fit because 3 + 1 < 5. Five observations at emission cost 1 with free transitions
  // make 5.
  EXPECT_EQ(align({FlatSegment(3, 1, 0)}, {0}, 5), 5);
  EXPECT_EQ(align({FlatSegment(3, 1, 0)}, {}, 5), kHmmNoScore);
  // 228 states align, 229 do not.
  std::vector<HmmSegment> big = {FlatSegment(38, 0, 0), FlatSegment(39, 0, 0)};
  // 6 x 38 = 228 states. Replacing one segment by the 39-state one gives 229, and with 300
  // observations the length rule cannot be the reason for the refusal.
  EXPECT_EQ(align(big, {0, 0, 0, 0, 0, 0}, 300), 0);
  EXPECT_EQ(align(big, {0, 0, 0, 0, 0, 1}, 300), kHmmNoScore);
  // A symbol beyond the emission rows.
  EXPECT_EQ(align({FlatSegment(2, 1, 0)}, {0}, 6, 64), kHmmNoScore);
}

// Two states with a, b and costs stay 0, exit 5 and 7 on the straight
// stroke's 9 equal observations: the cheapest split gives state 0 two of
// them (2 x 10 + 7 x 1 + 5 + 7 = 39), so the score is 39 x 512 / 9.
std::vector<uint8_t> StraightStrokeBlock(int32_t run_penalty) {
  // The second row and the transitions are replaced afterwards, so state 0 costs 10 per
  // observation and exits for 5, and state 1 costs 1 and exits for 7.
  HmmSegment two = FlatSegment(2, 10, 1);
  two.rows[1].assign(64, 1);
  two.transitions = {1, 2};
  // Pair 3 is free in both directions, so this variant costs exactly 1 per observation.
  HmmSegment four = FlatSegment(4, 1, 3);
  return HmmBlockBuilder()
      .Set(kRunPenalty, static_cast<uint32_t>(run_penalty))
      .Transitions({{0, 0}, {0, 5}, {0, 7}, {0, 0}})
      .Segments({two, four})
      .Models({{0x41, {{{0}, {}}}}, {0x42, {{{1}, {}}, {{0}, {}}}}, {0x43, {}}})
      .Build();
}

TEST_F(HmmVerifierTest, ScoresOfTheStraightStroke) {
  // Integer division gives 19968 / 9 = 2218 for 'A' and 512 for 'B', where the cheaper variant
  // counts. 0x43 has no variants, 0x44 has no model, and 0x10041 must not be cut to 16 bits and
  // taken for 'A'.
  std::vector<uint8_t> block = StraightStrokeBlock(0);
  // 'B' has the two-state variant and a four-state one costing 9.
  EXPECT_EQ(Scores(block, testing::StraightStroke(), {0x41, 0x42, 0x43, 0x44, 0x10041}),
            (std::vector<int32_t>{39 * 512 / 9, 9 * 512 / 9, kHmmNoScore, kHmmNoScore, kHmmNoScore}));
  // A run penalty of 1 charges (states - 1) x 512 and turns 'B' to its
  // two-state variant.
  block = StraightStrokeBlock(1);
  // The two-state variant costs 39 + 512 = 551, the four-state one 9 + 3 x 512 = 1545, so the
  // order of the two is reversed.
  EXPECT_EQ(Scores(block, testing::StraightStroke(), {0x42}), (std::vector<int32_t>{(39 + 512) * 512 / 9}));
  block = StraightStrokeBlock(-3);
  // The penalty is signed: 39 - 1536 = -1497, and the score may go below zero. The division cuts
  // toward zero, giving -85162.
  EXPECT_EQ(Scores(block, testing::StraightStroke(), {0x41}), (std::vector<int32_t>{(39 - 1 * 3 * 512) * 512 / 9}));
  block = StraightStrokeBlock(100);
  // The uncapped value, 51239 x 512 / 9, is about 2.9 million, so the cap is what comes back.
  EXPECT_EQ(Scores(block, testing::StraightStroke(), {0x41}), (std::vector<int32_t>{kHmmBestCap}));
}

TEST_F(HmmVerifierTest, UnscoredCodesTakeTheirNeighboursScores) {
  constexpr uint32_t kSkip = kHmmUnscoredCode;
  // Between two scores a marked code gets their mean, cut down: (100 + 301) / 2 = 200. At the
  // start it gets 100 although the next scored code has 300, and at the end 400 although the one
  // before has 100. Without a positive score to draw on, a leading one gets 30000.
  struct Case {
    std::vector<uint32_t> codes;
    std::vector<int32_t> scores;
    std::vector<int32_t> expected;
  } cases[] = {
      {{1, kSkip, 2}, {100, 0, 301}, {100, 200, 301}},
      {{kSkip, kSkip, 1, 2}, {0, 0, 300, 100}, {100, 100, 300, 100}},
      {{kSkip, 1}, {0, -5}, {30000, -5}},
      {{1, 2, kSkip}, {400, 100, 0}, {400, 100, 400}},
      {{kSkip, kSkip}, {1, 1}, {30000, 30000}},
  };
  for (const Case& c : cases) {
    // Same layout as in Scores: the codes, then one score slot for each. What a marked code's slot
    // held before is overwritten.
    std::vector<uint32_t> slots = c.codes;
    for (int32_t s : c.scores) slots.push_back(static_cast<uint32_t>(s));
    FillMissingScores(slots.data(), static_cast<int32_t>(c.codes.size()));
    std::vector<int32_t> got(slots.begin() + c.codes.size(), slots.end());
    EXPECT_EQ(got, c.expected);
  }
  // Through the verifier: the marked code sits between 'A' and an absent code.
  EXPECT_EQ(Scores(StraightStrokeBlock(0), testing::StraightStroke(), {0x41, kSkip, 0x44}),
            (std::vector<int32_t>{2218, (2218 + kHmmNoScore) / 2, kHmmNoScore}));
}

TEST_F(HmmVerifierTest, NothingIsWrittenWithoutModelsOrObservations) {
  std::vector<int32_t> untouched = {-7, -7};
  std::vector<uint8_t> no_models = HmmBlockBuilder().Build();
  // Even the marked code keeps its -7, so the filling of missing scores must not run when nothing
  // was scored.
  EXPECT_EQ(Scores(no_models, testing::StraightStroke(), {0x41, kHmmUnscoredCode}), untouched);
  std::vector<uint8_t> untagged = StraightStrokeBlock(0);
  // One changed tag byte is enough for the whole block to be left alone.
  untagged[kTag] = 'X';
  EXPECT_EQ(Scores(untagged, testing::StraightStroke(), {0x41, 0x42}), untouched);
  EXPECT_EQ(Scores(StraightStrokeBlock(0), {-1, 0, -1, -1}, {0x41, 0x42}), untouched);
  EXPECT_EQ(Scores(StraightStrokeBlock(0), {7, 7, -1, 0, 7, 7, -1, -1}, {0x41, 0x42}), untouched);  // no length
}

TEST(HmmBlockTest, ValidatorRefusesBlocksThatReachOutside) {
  std::vector<uint8_t> good = StraightStrokeBlock(0);
  ASSERT_TRUE(ValidateHmmBlock(good.data(), good.size()));
  const uint8_t* g = good.data();
  // Absolute offset of the first code entry, found the same way as in the alignment tests, so the
  // mutations can aim at its bytes.
  uint32_t entry = base::LoadLe32(g + kCodeEntryBase) + base::LoadLe32(g + base::LoadLe32(g + kCodeEntryOffsets));
  uint32_t segment = base::LoadLe32(g + kSegmentBase);
  // Describes one damaged place: `word` selects a 32-bit little-endian store, otherwise one byte
  // is replaced. An offset may lie inside the block and still be refused: with the pair table 3
  // bytes before the end, pair 1 would already reach past it.
  struct Mutation {
    const char* what;
    uint32_t at;
    uint32_t value;
    bool word;
  } mutations[] = {
      {"observation size 0", kObservationBytes, 0, true},
      {"observation size beyond the workspace", kObservationBytes, 27, true},
      {"emission row length 0", kEmissionRowLength, 0, true},
      {"emission rows past the end", kEmissionRowLength, 1 << 20, true},
      {"direction weight too large", kDirectionWeight, 0x10000, true},
      {"more models than the index holds", kModelCount, 1000, true},
      {"code entry offset past the end", base::LoadLe32(g + kCodeEntryOffsets), 1 << 24, true},
      {"segment id past the end", entry + 5, 0xFF, false},
      {"too many variants", entry + 1, 200, false},
      {"state count past the end", segment + kSegmentStateCount, 250, false},
      {"transition pairs past the end", kTransitions, static_cast<uint32_t>(good.size() - 3), true},
      {"header field past the end", kTransitions, 1 << 30, true},
  };
  for (const Mutation& m : mutations) {
    // Each case starts from the good block again, so a refusal is due to that one change.
    std::vector<uint8_t> bad = good;
    if (m.word) {
      base::StoreLe32(bad.data() + m.at, m.value);
    } else {
      bad[m.at] = static_cast<uint8_t>(m.value);
    }
    EXPECT_FALSE(ValidateHmmBlock(bad.data(), bad.size())) << m.what;
  }
  // With less than a full header the validator has to refuse before it reads the fields.
  EXPECT_FALSE(ValidateHmmBlock(good.data(), kHeaderSize - 1));
  // The codebooks end exactly where the shape codebook would begin, so selecting the shape feature
  // must fail although everything else fits.
  std::vector<uint8_t> selected = HmmBlockBuilder()
                                      .Set(kFeatureSelector, kHmmShapeFeature)
                                      .Codebooks(std::vector<int16_t>(kShapeCodebookOffset / 2))
                                      .Segments({FlatSegment(2, 1, 0)})
                                      .Models({{0x41, {{{0}, {}}}}})
                                      .Build();
  EXPECT_FALSE(ValidateHmmBlock(selected.data(), selected.size())) << "shape codebook missing";

  // A count of 2 followed by two pairs of 32-bit words: 4 + 2 x 8 = 20 bytes. One byte less cuts
  // the last pair, and 3 bytes cannot hold the count.
  std::vector<uint8_t> exclusions = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
  EXPECT_TRUE(ValidateHmmExclusions(exclusions.data(), exclusions.size()));
  EXPECT_FALSE(ValidateHmmExclusions(exclusions.data(), exclusions.size() - 1));
  EXPECT_FALSE(ValidateHmmExclusions(exclusions.data(), 3));
}

// Whatever a damaged block holds, one that passes the check is scored
// without a read outside it (the sanitizer build watches the reads).
TEST(HmmBlockTest, MutatedBlocksThatPassAreReadInside) {
  // Connectors, several features and variants of one to three segments are all present, so that a
  // damaged byte can land in many of the tables the scorer follows.
  std::vector<uint8_t> sample = HmmBlockBuilder()
                                    .Set(kConnectors, 1)
                                    .Set(kLayoutType, 3)
                                    .Set(kFeatureSelector, 0x3F)
                                    .Set(kObservationBytes, 6)
                                    .Transitions({{1, 2}, {3, 4}})
                                    .ConnectorRows({std::vector<uint8_t>(64, 2)})
                                    .Segments({FlatSegment(2, 1, 0), FlatSegment(3, 2, 1)})
                                    .Models({{0x41, {{{0, 1}, {0x00}}}}, {0x42, {{{1}, {}}, {{1, 0, 1}, {0, 0}}}}})
                                    .Build();
  ASSERT_TRUE(ValidateHmmBlock(sample.data(), sample.size()));
  // One workspace serves all rounds, so a round may also meet what the block before it left
  // behind.
  auto workspace = std::make_unique<HmmWorkspace>();
  std::vector<int16_t> trace = {10, 10, 80, 90, 30, 120, -1, 0, 100, 10, 100, 200, -1, 0, -1, -1};
  qz::testing::Mutator mutator(4242);
  int passed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> bytes = mutator.Mutate(sample);
    // A refused block is never scored, since the promise under test covers accepted ones.
    if (!ValidateHmmBlock(bytes.data(), bytes.size())) continue;
    ++passed;
    ExactBlock block(bytes);
    // Four codes and four score slots. 0x43 has no model in the sample, and the marked code makes
    // the filling step run too.
    uint32_t codes[] = {0x41, 0x42, kHmmUnscoredCode, 0x43, 0, 0, 0, 0};
    HmmVerifier(workspace.get(), trace.data(), static_cast<int32_t>(trace.size() / 2), codes, 4, block.data());
  }
  // Guards against an empty success: if nearly all mutations were refused, the loop would have
  // tested almost nothing.
  EXPECT_GT(passed, 100);
}

}  // namespace
}  // namespace qz::recog
