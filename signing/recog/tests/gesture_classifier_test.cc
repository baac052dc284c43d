// The gesture pre-classifier: its integer helpers against exact answers, the
// gesture and shape-class decisions on synthetic traces, and the refusal of
// images whose gesture tables do not fit.
#include "signing/recog/gesture_classifier.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/editing_gestures.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/gesture_strokes.h"
#include "signing/recog/recog.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/tests/engine_fixture.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "testing/mutator.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::CodeEntry;
using recog_image::DataImageBuilder;
using recog_image::ModelBuilder;
using testing::Engine;

// Tests the sorting of a trace into an editing gesture code (8, 13, 16 or 32), a shape class from
// 3 to 5, or 0 for neither. Polylines become flat point pairs, a built model supplies the allowed
// codes, weights and references, and Preclassifier brings both together in one call. The integer
// helpers are checked on their own first, then the limits of the gestures, the framed shapes and
// the score arithmetic. Further tests go through the engine interface and the image validator,
// which have to agree on which table offsets fit.
struct Point {
  int16_t x, y;
};
using Polyline = std::vector<Point>;

// The polyline's vertices only, or every point of it one Chebyshev step
// apart, as a pen sampled densely would give.
std::vector<int16_t> StrokePairs(const Polyline& vertices, bool dense) {
  // Needs at least one vertex. A polyline of one vertex gives a single point, which is how the
  // tests make a dot.
  std::vector<int16_t> pairs = {vertices[0].x, vertices[0].y};
  for (size_t v = 1; v < vertices.size(); ++v) {
    Point from = vertices[v - 1];
    Point to = vertices[v];
    // The longer axis sets the number of steps, so neighbouring points differ by at most 1 on
    // either axis. Two equal vertices give 0 steps in dense mode; the loop is then skipped and
    // nothing is divided by 0.
    int steps = dense ? std::max(std::abs(to.x - from.x), std::abs(to.y - from.y)) : 1;
    for (int s = 1; s <= steps; ++s) {
      // Multiplying before dividing keeps the fraction until the end: from (0, 0) to (50, 9), step
      // 25 has y = 9 x 25 / 50 = 4. At the last step the quotient is the full difference, so the
      // vertex itself is hit exactly.
      pairs.push_back(static_cast<int16_t>(from.x + (to.x - from.x) * s / steps));
      pairs.push_back(static_cast<int16_t>(from.y + (to.y - from.y) * s / steps));
    }
  }
  return pairs;
}

// A `StrokeTrace` of the strokes, each ended by (-1, 0), then (-1, -1).
std::vector<int16_t> TraceOf(const std::vector<Polyline>& strokes, bool dense = false) {
  std::vector<int16_t> trace;
  for (const Polyline& stroke : strokes) {
    std::vector<int16_t> pairs = StrokePairs(stroke, dense);
    trace.insert(trace.end(), pairs.begin(), pairs.end());
    trace.insert(trace.end(), {-1, 0});
  }
  trace.insert(trace.end(), {-1, -1});
  return trace;
}

int32_t Pairs(const std::vector<int16_t>& trace) {
  // Counts the end pairs along with the points; a value left over from an odd length is dropped.
  return static_cast<int32_t>(trace.size() / 2);
}

constexpr uint32_t kRange = 0x1;
constexpr int32_t kFeatureBytes = 1220;  // the minimal model's feature type 3

std::vector<uint8_t> GestureTables(const std::vector<int16_t>& weights) {
  // Weights that are not given stay 0, so an empty list makes a table in which ink has no effect.
  // The list may hold at most kGestureWeightBytes / 2 values, or the stores run past the end.
  std::vector<uint8_t> bytes(kGestureWeightBytes, 0);
  for (size_t i = 0; i < weights.size(); ++i) base::StoreLe16(&bytes[2 * i], static_cast<uint16_t>(weights[i]));
  return bytes;
}

// A model whose code table holds `codes` (range bit 0, any variant), with a
// zero weight table (every score 128) and the four reference vectors given.
ModelBuilder GestureModel(const std::vector<uint16_t>& codes, const std::vector<uint8_t>& references) {
  std::vector<CodeEntry> entries;
  for (uint16_t code : codes) entries.push_back({code, kRange, kAnyVariant});
  ModelBuilder model = ModelBuilder::Minimal().SetCodeTable(entries);
  model.AddTable(model_field::kGestureWeights, GestureTables({}));
  model.AddTable(model_field::kGestureReferences, references);
  return model;
}

// Reference vectors where only `nearest` lies at the all-128 scores of a
// zero weight table.
std::vector<uint8_t> OnlyNear(int nearest) {
  // Four references of four scores each. A reference left at 0 is 4 x 128 x 128 = 65536 away in
  // squared distance, too far to be chosen, so the test decides which one wins.
  std::vector<uint8_t> references(16, 0);
  for (int t = 0; t < 4; ++t) references[4 * nearest + t] = 128;
  return references;
}

// Holds the model image and work memory that its parameters point into, so a copy would still
// point into the original object. Changes made through params() stay in force for later runs.
class Preclassifier {
 public:
  // The buffer is rounded up to whole 4-byte words, while work_size passes on the exact byte
  // count. That lets a test state a size one byte below the minimum.
  explicit Preclassifier(const ModelBuilder& model, int32_t work_bytes = 60000)
      : model_(model.Build()), work_(static_cast<size_t>(work_bytes) / 4 + 1) {
    params_.variant_selector = kSingleCharacterVariant;
    params_.range_flags = kRange;
    params_.candidate_count = 10;
    params_.work_size = work_bytes;
    params_.work_area = reinterpret_cast<uint8_t*>(work_.data());
    params_.character_model = model_.data();
  }

  int32_t Run(const std::vector<int16_t>& trace) { return GesturePreclassify(trace.data(), Pairs(trace), params_); }
  CharParams& params() { return params_; }

 private:
  AlignedImage model_;
  std::vector<uint32_t> work_;
  CharParams params_{};
};

TEST(RoundedLengthTest, RoundsToTheNearestInteger) {
  EXPECT_EQ(RoundedLength(0, 0), 0);
  EXPECT_EQ(RoundedLength(3, -4), 5);
  EXPECT_EQ(RoundedLength(1, 1), 1);  // 1.414
  EXPECT_EQ(RoundedLength(1, 2), 2);  // 2.236
  EXPECT_EQ(RoundedLength(2, 3), 4);  // 3.606
  // The sum of the squares is 2^31, one more than int32_t can hold, so the helper cannot form it
  // in that type.
  EXPECT_EQ(RoundedLength(-32768, -32768), 46341);
  for (int32_t dx = -150; dx <= 150; dx += 1) {
    for (int32_t dy = 0; dy <= 150; dy += 3) {
      // No length falls halfway between two integers, because the square of n + 0.5 is never
      // whole. The nearest integer is therefore unique and lround needs no rule for ties.
      int32_t nearest = static_cast<int32_t>(std::lround(std::sqrt(double(dx) * dx + double(dy) * dy)));
      ASSERT_EQ(RoundedLength(dx, dy), nearest) << dx << ", " << dy;
    }
  }
}

TEST(IsStraightRunTest, TellsStraightRunsFromBentOnes) {
  struct Case {
    const char* name;
    Polyline vertices;
    int32_t straight;
  };
  // The wobble leaves the line by atan(9 / 50), about 10 degrees. The two hooks set the limits at
  // the end of a run: 10 across and 10 down passes, while 30 across and 52 down, a length of 60,
  // does not. The closed loop ends where it began, so its two ends give no direction.
  const Case cases[] = {
      {"horizontal", {{0, 0}, {100, 0}}, 1},
      {"wobble of 10 degrees", {{0, 0}, {50, 9}, {100, 0}}, 1},
      {"right angle", {{0, 0}, {100, 0}, {100, 100}}, 0},
      {"short hook at the end", {{0, 0}, {150, 0}, {160, 10}}, 1},
      {"long hook of 60 degrees at the end", {{0, 0}, {150, 0}, {180, 52}}, 0},
      {"closed loop", {{0, 0}, {50, 0}, {50, 50}, {0, 0}}, 0},
  };
  for (const Case& c : cases) {
    // The run is passed as bare points, without the end pairs that a whole trace carries.
    std::vector<int16_t> points = StrokePairs(c.vertices, true);
    EXPECT_EQ(IsStraightRun(points.data(), Pairs(points)), c.straight) << c.name;
  }
  const int16_t one[] = {5, 5};
  // With one point or none there is nothing that could bend, and the answer is 1.
  EXPECT_EQ(IsStraightRun(one, 1), 1);
  EXPECT_EQ(IsStraightRun(one, 0), 1);
}

TEST(StrokeRecordsTest, OneRecordPerStrokeWithPoints) {
  // An empty stroke, a pair (-1, 7) inside a stroke and a last stroke
  // without its own end pair.
  const std::vector<int16_t> trace = {10, 20, 30, 5, -1, 0, -1, 0, 40, 40, -1, 7, 50, 60, -1, 0, 70, 80, -1, -1};
  const TracePairs pairs(trace.data(), Pairs(trace));
  // The count includes the empty stroke and the last one closed only by (-1, -1), so it can exceed
  // the number of records: 4 against 3. It serves as an upper bound for the size of the record
  // array.
  EXPECT_EQ(CountTraceStrokes(pairs), 4);
  StrokeRecord records[4] = {};
  ASSERT_EQ(StrokeRecords(pairs, records, 4), 3);
  EXPECT_EQ(records[0].min_x, 10);
  EXPECT_EQ(records[0].min_y, 5);
  EXPECT_EQ(records[0].max_x, 30);
  EXPECT_EQ(records[0].max_y, 20);
  // The end is the index of the pair that closes the stroke, not of its last point: pairs 0 and 1
  // are points and pair 2 is (-1, 0).
  EXPECT_EQ(records[0].end, 2);
  // The pair (-1, 7) neither ends this stroke nor enters its box, else min_x would be -1.
  EXPECT_EQ(records[1].min_x, 40);
  EXPECT_EQ(records[1].max_y, 60);
  EXPECT_EQ(records[1].end, 7);
  EXPECT_EQ(records[2].min_x, 70);
  EXPECT_EQ(records[2].end, 9);
  // A smaller limit stops the filling after two records and is not reported as an error.
  EXPECT_EQ(StrokeRecords(pairs, records, 2), 2);

  // Cut short before its end pair, the trace ends at its bound.
  const TracePairs cut(trace.data(), 5);
  // The five pairs hold two stroke ends and one more point, hence three strokes, of which the
  // empty one gets no record.
  EXPECT_EQ(CountTraceStrokes(cut), 3);
  ASSERT_EQ(StrokeRecords(cut, records, 3), 2);
  EXPECT_EQ(records[1].end, 5);
  EXPECT_EQ(records[1].max_y, 40);
}

// The allowed codes go into the model's code table. The expected answer need not be one of them:
// 13 and 32 come back although the table holds 8 and 16 alone.
struct GestureCase {
  const char* name;
  std::vector<Polyline> strokes;
  bool dense;
  std::vector<uint16_t> allowed;
  int32_t expected;
};

TEST(GesturePreclassifierTest, SingleStrokeGestures) {
  const std::vector<uint16_t> both = {8, 16};
  // Many cases come in twos that enclose a limit. Widths and heights count both end points: 118 to
  // 100 is 19 tall, and 100 to 105 is 6 wide. A hook 6 wide passes at a height of 101, where 101 /
  // 16 = 6, and fails at 90, where 90 / 16 = 5. The span of a leftward stroke is the plain
  // difference: 120 - 100 = 20 passes and 119 - 100 = 19 does not.
  const GestureCase cases[] = {
      {"vertical upward", {{{100, 200}, {100, 100}}}, false, both, 16},
      {"vertical upward, code 16 not allowed", {{{100, 200}, {100, 100}}}, false, {8}, 0},
      {"vertical downward", {{{100, 100}, {100, 200}}}, false, both, 0},
      {"4 wide, 19 tall, upward", {{{100, 118}, {103, 100}}}, false, both, 16},
      {"5 wide, 19 tall, upward", {{{100, 118}, {104, 100}}}, false, both, 0},
      {"upward after a small hook", {{{104, 190}, {100, 200}, {100, 100}}}, true, both, 16},
      {"upward after a hook 6 wide, 1/16 of 101 tall", {{{105, 190}, {100, 200}, {100, 100}}}, true, both, 16},
      {"upward after a hook 6 wide, 1/16 of 90 tall", {{{105, 190}, {100, 200}, {100, 111}}}, true, both, 0},
      {"upward after a long way down", {{{100, 170}, {100, 200}, {100, 100}}}, true, both, 0},
      {"upward, falling back by 2", {{{100, 200}, {100, 150}, {100, 152}, {100, 100}}}, true, both, 16},
      {"upward, falling back by 3", {{{100, 200}, {100, 150}, {100, 153}, {100, 100}}}, true, both, 0},
      {"right to left", {{{200, 100}, {100, 100}}}, true, both, 8},
      {"right to left, code 8 not allowed", {{{200, 100}, {100, 100}}}, true, {16}, 0},
      {"left to right", {{{100, 100}, {200, 100}}}, true, both, 0},
      {"right to left, span 19", {{{119, 100}, {100, 100}}}, true, both, 0},
      {"right to left, span 20", {{{120, 100}, {100, 100}}}, true, both, 8},
      {"right to left, end hook of 8", {{{200, 100}, {100, 100}, {105, 108}}}, true, both, 8},
      {"right to left, end hook of 30", {{{200, 100}, {100, 100}, {105, 130}}}, true, both, 0},
      {"down and to the left", {{{300, 100}, {300, 200}, {100, 200}}}, true, both, 13},
      {"down and to the left, code 8 not allowed", {{{300, 100}, {300, 200}, {100, 200}}}, true, {16}, 0},
      {"down, to the left and up again", {{{300, 100}, {300, 200}, {100, 200}, {100, 140}}}, true, both, 0},
      {"down, to the left and a short hook back", {{{300, 100}, {300, 200}, {100, 200}, {120, 180}}}, true, both, 13},
      {"down, to the left and a long hook back",
       {{{300, 100}, {300, 200}, {100, 200}, {150, 200}, {150, 150}}},
       true,
       both,
       0},
      {"lead-in, down, right and up at the end",
       {{{100, 140}, {102, 100}, {100, 200}, {250, 200}, {280, 150}}},
       true,
       both,
       32},
      {"lead-in, down, right: a sharp L", {{{100, 140}, {102, 100}, {100, 200}, {300, 200}}}, true, both, 0},
      {"a dot", {{{100, 100}}}, false, both, 0},
      {"two upward strokes", {{{100, 200}, {100, 100}}, {{150, 200}, {150, 100}}}, false, both, 0},
  };
  for (const GestureCase& c : cases) {
    // A new model for each case, because the set of allowed codes is part of the model image.
    Preclassifier pre(GestureModel(c.allowed, OnlyNear(0)));
    EXPECT_EQ(pre.Run(TraceOf(c.strokes, c.dense)), c.expected) << c.name;
  }
}

// The space's lead-in up to the top row is measured by its length and set
// against the index of the corner: at most half of it.
TEST(GesturePreclassifierTest, SpaceLeadInIsAtMostHalfTheCornerIndex) {
  Preclassifier pre(GestureModel({8, 16}, OnlyNear(0)));
  // One jump up to the top row, then 100 points down to the corner at index 101.
  const std::vector<int16_t> rest = StrokePairs({{102, 100}, {100, 200}, {250, 200}, {280, 150}}, true);
  // From (100, 150) to (102, 100) the rounded length is 50, and half of index 101 is also 50, so
  // the space is accepted. From y = 151 the length is 51 and the answer is 0. The lead-in is a
  // single jump, so counting its points instead would not tell the two apart.
  for (auto [start_y, expected] : {std::pair<int16_t, int32_t>{150, 32}, {151, 0}}) {
    std::vector<int16_t> trace = {100, start_y};
    trace.insert(trace.end(), rest.begin(), rest.end());
    trace.insert(trace.end(), {-1, 0, -1, -1});
    EXPECT_EQ(pre.Run(trace), expected) << start_y;
  }
}

TEST(GesturePreclassifierTest, LeadingStrokeEndsAndTheTraceBoundAreHonoured) {
  Preclassifier pre(GestureModel({8, 16}, OnlyNear(0)));
  std::vector<int16_t> trace = {-1, 0, -1, 0, 100, 200, 100, 100, -1, 0, -1, -1};
  EXPECT_EQ(pre.Run(trace), 16);
  EXPECT_EQ(pre.Run({-1, 0, -1, 0, -1, -1}), 0);
  // Read only up to the bound: the stroke ends after its first point.
  EXPECT_EQ(GesturePreclassify(trace.data(), 3, pre.params()), 0);
  // The range flags decide what is allowed.
  pre.params().range_flags = 0x2;
  EXPECT_EQ(pre.Run(trace), 0);
}

// Two tall side strokes drawn upwards and `inner` horizontal strokes between
// them, the last one reaching to `inner_right`.
std::vector<Polyline> FramedShape(int inner, int16_t inner_right = 280) {
  // y grows downwards, so going from 300 to 100 is an upward stroke. The left side has to come
  // first and the right side second; the cases below show that swapping them loses the class.
  std::vector<Polyline> strokes = {{{100, 300}, {100, 100}}, {{300, 300}, {300, 100}}};
  for (int s = 0; s < inner; ++s) {
    // Spreads the strokes evenly from y = 120 to 280: five of them lie at 120, 160, 200, 240 and
    // 280. A count of 1 would divide by 0, so callers pass at least 2.
    auto y = static_cast<int16_t>(120 + 160 * s / (inner - 1));
    strokes.push_back({{120, y}, {s == inner - 1 ? inner_right : int16_t{280}, y}});
  }
  return strokes;
}

TEST(GesturePreclassifierTest, FramedShapesGiveTheClassOfTheNearestReference) {
  struct Case {
    int nearest;
    int inner;
    int32_t expected;
  };
  // The columns are nearest reference, inner strokes and answer. Reference 0 needs at least 7
  // inner strokes and reference 1 at least 12; references 2 and 3 share class 5 but allow at most
  // 15 and 12. A count outside the limit gives 0, not the class of the next nearest reference.
  const Case cases[] = {
      {0, 7, 3}, {0, 15, 3}, {0, 6, 0},  {1, 12, 4}, {1, 17, 4}, {1, 11, 0},
      {2, 5, 5}, {2, 15, 5}, {2, 16, 0}, {3, 8, 5},  {3, 12, 5}, {3, 13, 0},
  };
  for (const Case& c : cases) {
    Preclassifier pre(GestureModel({}, OnlyNear(c.nearest)));
    EXPECT_EQ(pre.Run(TraceOf(FramedShape(c.inner))), c.expected) << c.nearest << " " << c.inner;
  }
}

TEST(GesturePreclassifierTest, ShapesThatAreNotFramedGiveNoClass) {
  // Takes the strokes by value, so a change touches only the copy that belongs to its own case.
  auto with = [](std::vector<Polyline> strokes, auto change) {
    change(strokes);
    return strokes;
  };
  struct Case {
    const char* name;
    std::vector<Polyline> strokes;
    int32_t expected;
  };
  // Five inner strokes with reference 2 nearest would give class 5, as the first case shows, so a
  // 0 comes from the frame test. The left side spans y = 100 to 300 with its middle at 200, and
  // the inner strokes of the last case lie at 130 to 170, above that middle.
  const Case cases[] = {
      {"inner stroke to 1 short of the margin", FramedShape(5, 305), 5},
      {"inner stroke to the margin", FramedShape(5, 306), 0},
      {"left side drawn downwards",
       with(FramedShape(5),
            [](auto& s) {
              s[0] = {{100, 100}, {100, 300}};
            }),
       0},
      {"right side drawn downwards",
       with(FramedShape(5),
            [](auto& s) {
              s[1] = {{300, 100}, {300, 300}};
            }),
       0},
      {"sides swapped", with(FramedShape(5), [](auto& s) { std::swap(s[0], s[1]); }), 0},
      {"right side above the left one's middle",
       with(FramedShape(5),
            [](auto& s) {
              s[1] = {{300, 200}, {300, 0}};
            }),
       0},
      {"inner strokes all in the upper half",
       with(FramedShape(5),
            [](auto& s) {
              for (size_t i = 2; i < s.size(); ++i) {
                auto y = static_cast<int16_t>(110 + 10 * i);
                s[i] = {{120, y}, {280, y}};
              }
            }),
       0},
  };
  for (const Case& c : cases) {
    Preclassifier pre(GestureModel({}, OnlyNear(2)));
    EXPECT_EQ(pre.Run(TraceOf(c.strokes)), c.expected) << c.name;
  }
}

TEST(GesturePreclassifierTest, WorkAreaBelowTheMinimumOrNoModelGivesZero) {
  // 1220 + 6772 = 7992 bytes. The need is the same for a plain gesture, which is refused along
  // with the framed shape when one byte is missing.
  const int32_t minimum = kFeatureBytes + kGestureWorkBeyondFeatures;
  ASSERT_EQ(minimum, kFeatureBytes + 6772);
  const std::vector<int16_t> framed = TraceOf(FramedShape(5));
  const std::vector<int16_t> upward = TraceOf({{{100, 200}, {100, 100}}});
  ModelBuilder model = GestureModel({8, 16}, OnlyNear(2));
  Preclassifier enough(model, minimum);
  EXPECT_EQ(enough.Run(framed), 5);
  EXPECT_EQ(enough.Run(upward), 16);
  Preclassifier short_by_one(model, minimum - 1);
  EXPECT_EQ(short_by_one.Run(framed), 0);
  EXPECT_EQ(short_by_one.Run(upward), 0);
  short_by_one.params().character_model = nullptr;
  // The stated size is raised above the minimum, so the absent model is the only reason left for
  // 0.
  short_by_one.params().work_size = 60000;
  EXPECT_EQ(short_by_one.Run(upward), 0);
}

// Traces from outside: seeded mutations of gesture and framed traces (odd
// pairs, extreme or negative coordinates, missing end pairs) in a work area
// of exactly the minimum size answer one of the defined values and stay
// inside the trace and the work area.
TEST(GesturePreclassifierTest, MutatedTracesAnswerDefinedValues) {
  const std::vector<std::vector<int16_t>> samples = {
      TraceOf(FramedShape(5)), TraceOf(FramedShape(12), true),
      TraceOf({{{100, 140}, {102, 100}, {100, 200}, {250, 200}, {280, 150}}}, true),
      TraceOf({{{300, 100}, {300, 200}, {100, 200}}}, true), TraceOf({{{100, 200}, {100, 100}}})};
  ModelBuilder model = GestureModel({8, 16}, OnlyNear(2));
  // One object serves all rounds, so a run starts on whatever the previous trace left in the work
  // area.
  Preclassifier pre(model, kFeatureBytes + kGestureWorkBeyondFeatures);
  qz::testing::Mutator mutator(5104);
  for (int i = 0; i < 3000; ++i) {
    const std::vector<int16_t>& sample = samples[i % samples.size()];
    std::vector<uint8_t> bytes(sample.size() * 2);
    std::memcpy(bytes.data(), sample.data(), bytes.size());
    bytes = mutator.Mutate(bytes);
    // Mutation may change the length. An odd last byte is dropped, and an empty trace skips the
    // copy because its data pointer may be null.
    std::vector<int16_t> trace(bytes.size() / 2);
    if (!trace.empty()) std::memcpy(trace.data(), bytes.data(), trace.size() * 2);
    const int32_t answer = pre.Run(trace);
    ASSERT_TRUE(answer == 0 || (answer >= 3 && answer <= 5) || answer == 8 || answer == 13 || answer == 16 ||
                answer == 32)
        << i << ": " << answer;
  }
}

// Describes the 256 counts and the 256 rows of four weights by their non-zero entries; the rest is
// filled with 0 before the call.
struct ScoreCase {
  const char* name;
  std::vector<std::pair<int, uint8_t>> counts;                // (index, value)
  std::vector<std::pair<int, std::vector<int16_t>>> weights;  // (row, 4 weights)
  std::vector<uint8_t> references;
  int32_t strokes;
  int32_t expected;
};

TEST(ShapeClassOfCountsTest, ScoresClampsAndPicksTheFirstNearestReference) {
  const std::vector<uint8_t> far(16, 0);
  auto refs = [](std::vector<uint8_t> r0, std::vector<uint8_t> r1, std::vector<uint8_t> r2, std::vector<uint8_t> r3) {
    std::vector<uint8_t> all;
    for (auto* r : {&r0, &r1, &r2, &r3}) all.insert(all.end(), r->begin(), r->end());
    return all;
  };
  const std::vector<uint8_t> mid = {128, 128, 128, 128}, zero = {0, 0, 0, 0};
  // A score is 128 plus the weighted sum shifted down by 10, held within 0 to 255. Distances are
  // sums of squares: against 128, the reference {205, 137, 134, 133} gives 77² + 9² + 6² + 5² =
  // 6071 and is accepted, while {204, 144, 134, 130} gives 76² + 16² + 6² + 2² = 6072 and is not.
  // In the clamping case 255 x 32767 >> 10 is 8159, far above the range. The stroke counts are
  // chosen to suit the class expected.
  const ScoreCase cases[] = {
      {"no counts: all scores 128", {}, {}, refs(mid, zero, zero, zero), 7, 3},
      {"equal distances: the first reference", {}, {}, refs(mid, mid, zero, zero), 12, 3},
      {"every reference at 10240 or more", {}, {}, far, 7, 0},
      {"distance 6071", {}, {}, refs(zero, zero, {205, 137, 134, 133}, zero), 5, 5},
      {"distance 6072", {}, {}, refs(zero, zero, {204, 144, 134, 130}, zero), 5, 0},
      // -1 >> 10 is -1: the score is 127, nearer to reference 0 than to 1.
      {"negative sums shift down", {{0, 1}}, {{0, {-1, 0, 0, 0}}}, refs({127, 128, 128, 128}, mid, zero, zero), 7, 3},
      {"scores clamp to 0 and 255",
       {{5, 255}, {6, 255}},
       {{5, {0, 32767, 0, 0}}, {6, {0, 0, -32768, 0}}},
       refs(zero, zero, zero, {128, 255, 0, 128}),
       8,
       5},
  };
  for (const ScoreCase& c : cases) {
    std::vector<uint8_t> counts(256, 0);
    for (auto [i, v] : c.counts) counts[i] = v;
    std::vector<int16_t> weights(256 * 4, 0);
    for (const auto& [row, w] : c.weights) std::copy(w.begin(), w.end(), weights.begin() + 4 * row);
    EXPECT_EQ(ShapeClassOfCounts(counts.data(), GestureTables(weights).data(), c.references.data(), c.strokes),
              c.expected)
        << c.name;
  }
  // The largest sums stay exact: 256 counts of 255 at the extreme weights.
  std::vector<uint8_t> full(256, 255);
  // 256 x 255 x 32767 = 2139029760 still fits in int32_t, and so does the negative sum of
  // -2139095040. A sum that wrapped would change sign and move its score to the opposite end.
  std::vector<int16_t> extreme(256 * 4);
  for (int i = 0; i < 256; ++i) {
    extreme[4 * i] = 32767;
    extreme[4 * i + 1] = -32768;
  }
  EXPECT_EQ(ShapeClassOfCounts(full.data(), GestureTables(extreme).data(),
                               refs({255, 0, 128, 128}, zero, zero, zero).data(), 7),
            3);
}

TEST(GesturePreclassifierTest, CountsOfTheInnerStrokesDriveTheScores) {
  // Every count weighs -32768 on score 0: with any ink it clamps to 0, and
  // reference 1 (score 0 at 0) is the nearest; with none it would stay 128.
  std::vector<int16_t> weights(256 * 4, 0);
  // Entry 4 * i is the weight of count i on score 0; the other three scores stay at 128.
  for (int i = 0; i < 256; ++i) weights[4 * i] = -32768;
  ModelBuilder model = ModelBuilder::Minimal();
  model.AddTable(model_field::kGestureWeights, GestureTables(weights));
  model.AddTable(model_field::kGestureReferences,
                 {128, 128, 128, 128, 0, 128, 128, 128, 255, 255, 255, 255, 255, 255, 255, 255});
  Preclassifier pre(model);
  // Twelve inner strokes suit both reference 0 and reference 1, so the answer tells them apart: 4
  // shows that ink was counted, 3 would mean that the scores had stayed at 128.
  EXPECT_EQ(pre.Run(TraceOf(FramedShape(12))), 4);
}

TEST(GesturePreclassifierTest, LineModeAnswersASingleStrokeGesture) {
  ModelBuilder model = GestureModel({8, 16}, OnlyNear(0));
  AlignedImage image(DataImageBuilder::Chinese(model).Build());
  for (auto [stroke, code] : {std::pair<Polyline, char16_t>{{{300, 100}, {300, 200}, {100, 200}}, u'\r'},
                              std::pair<Polyline, char16_t>{{{100, 200}, {100, 100}}, char16_t{16}}}) {
    // A new engine for each stroke, set up in the order the calls need: memory first, then the
    // image, then mode and range, and only then the trace.
    Engine engine;
    ASSERT_EQ(engine.Init(), 0);
    ASSERT_EQ(engine.Attach(image, kRecogSimplifiedChinese), 0);
    ASSERT_EQ(RecogSetMode(engine.context(), kRecogModeLine), 0);
    ASSERT_EQ(RecogSetRange(engine.context(), kRange), 0);
    std::vector<int16_t> trace = TraceOf({stroke}, true);
    ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), Pairs(trace)), 0);
    // Filled with ones so that the zeros checked behind the single candidate must have been
    // written by the call.
    char16_t list[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    ASSERT_EQ(RecogFetchCandidates(engine.context(), 10, list), 1);
    EXPECT_EQ(list[0], code);
    EXPECT_EQ(list[1], 0);
    EXPECT_EQ(list[2], 0);
  }
}

TEST(GestureTablesValidationTest, ImagesWhoseGestureTablesDoNotFitAreRefused) {
  for (uint32_t field : {model_field::kGestureWeights, model_field::kGestureReferences}) {
    const uint32_t bytes = field == model_field::kGestureWeights ? kGestureWeightBytes : kGestureReferenceBytes;
    ModelBuilder model = ModelBuilder::Minimal();
    // The model's tables may reach to the end of the image.
    const std::vector<uint8_t> plain = DataImageBuilder::Chinese(model).Build();
    // The word at byte 8 is the offset of the model, so this is the number of bytes from the
    // model's start to the end of the image.
    const size_t visible = plain.size() - base::LoadLe32(plain.data() + 8);
    // Table offsets count from the end of the model header. At this offset the table's last byte
    // is the image's last byte, and one more runs over. The offset 0xFFFFFFFF checks that adding
    // the table size in 32 bits does not wrap round to a small, fitting value.
    const auto last_fitting = static_cast<uint32_t>(visible - kModelHeaderSize - bytes);
    for (uint32_t offset : {last_fitting, last_fitting + 1, 0xFFFFFFFFu}) {
      model.SetU32(field, offset);
      AlignedImage image(DataImageBuilder::Chinese(model).Build());
      const bool fits = offset == last_fitting;
      EXPECT_EQ(ValidateDataImage(image.data(), static_cast<uint32_t>(image.size())), fits) << field << " " << offset;
      // Attaching has to reach the same verdict as the direct call to the validator.
      Engine engine;
      ASSERT_EQ(engine.Init(), 0);
      EXPECT_EQ(engine.Attach(image, kRecogSimplifiedChinese), fits ? 0 : kRecogBadImage) << field << " " << offset;
    }
  }
}

// The tables may end with the image's last byte: laid out in a trailing
// section right before an inaccessible page, they are read and no further.
TEST(GestureTablesValidationTest, TablesEndingTheImageAreReadWithoutOverrun) {
  std::vector<uint8_t> tail = GestureTables({});
  const std::vector<uint8_t> references = OnlyNear(2);
  tail.insert(tail.end(), references.begin(), references.end());
  ModelBuilder model = GestureModel({}, {});
  // The first build only measures the image. The offsets are then set and the image is built
  // again, which works because a changed offset field leaves the layout and size as they were.
  const std::vector<uint8_t> plain = DataImageBuilder::Chinese(model).AddSection("WORD", tail).Build();
  const size_t visible = plain.size() - base::LoadLe32(plain.data() + 8) - kModelHeaderSize;
  // The weights start where the tail starts, and the references take the last 16 bytes right
  // behind them.
  model.SetU32(model_field::kGestureWeights, static_cast<uint32_t>(visible - tail.size()));
  model.SetU32(model_field::kGestureReferences, static_cast<uint32_t>(visible - references.size()));
  testing::GuardedImage image(DataImageBuilder::Chinese(model).AddSection("WORD", tail).Build());
  ASSERT_TRUE(ValidateDataImage(image.data(), static_cast<uint32_t>(image.size())));
  std::vector<uint32_t> work(60000 / 4);
  CharParams params{};
  params.work_size = 60000;
  params.work_area = reinterpret_cast<uint8_t*>(work.data());
  // The classifier is called directly with a pointer to the model, so its reads go to the guarded
  // memory itself.
  params.character_model = image.data() + base::LoadLe32(image.data() + 8);
  const std::vector<int16_t> trace = TraceOf(FramedShape(5));
  // Range flags and variant are left at 0, since a shape class does not depend on an allowed code.
  // Reaching class 5 takes both tables: the weights for the scores and reference 2 for the match.
  EXPECT_EQ(GesturePreclassify(trace.data(), Pairs(trace), params), 5);
}

}  // namespace
}  // namespace qz::recog
