// Trace normalisation, grid mapping, direction lines and the feature vectors,
// against hand-computed cases and properties of the format.
#include "signing/recog/direction_features.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

#include "signing/recog/feature_vectors.h"

namespace qz::recog {
namespace {

using Pairs = std::vector<int16_t>;

// Checks the path from pen points to feature bytes: trace clean-up and scaling into a 256 x 256
// box, lines drawn into a grid as direction bits, and vectors counted from that grid. Traces are
// flat x, y pairs in which (-1, 0) ends a stroke and (-1, -1) ends the trace. The early tests feed
// single steps with small inputs; later ones run the whole extraction over random traces from
// fixed seeds, or bypass the trace and set grid cells by hand. Grid buffers carry two spare rows
// in front, so the grid itself starts at kGridSide * 2.
struct NormaliseCase {
  const char* name;
  Pairs input;
  int32_t pairs;  // -1: all of input
  int32_t capacity;
  Pairs expected;
  int32_t strokes;
};

TEST(NormaliseTraceTest, CleansAndCopies) {
  const std::vector<NormaliseCase> cases = {
      {"duplicate point", {10, 10, 10, 10, 20, 10, -1, 0, -1, -1}, -1, 100, {10, 10, 20, 10, -1, -1}, 1},
      {"single point doubled", {5, 5, -1, 0, -1, -1}, -1, 100, {5, 5, 5, 5, -1, -1}, 1},
      {"empty and repeated stroke ends",
       {-1, 0, 1, 1, 2, 2, -1, 0, -1, 0, 3, 3, 4, 4, -1, 0, -1, -1},
       -1,
       100,
       {1, 1, 2, 2, -1, 0, 3, 3, 4, 4, -1, -1},
       2},
      {"end pair ends the last stroke", {1, 1, 2, 2, -1, -1}, -1, 100, {1, 1, 2, 2, -1, -1}, 1},
      {"no end pair within the count", {1, 1, 2, 2, 3, 3}, 2, 100, {1, 1, 2, 2, -1, -1}, 1},
      {"nothing", {-1, -1}, -1, 100, {-1, -1}, 0},
      {"nothing within the count", {7, 7}, 0, 100, {-1, -1}, 0},
      {"cut at the capacity", {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, -1, 0, -1, -1}, -1, 3, {1, 1, 2, 2, 3, 3, -1, -1}, 1},
      {"y of -1 ends the trace", {1, 1, 2, 2, 9, -1, 5, 5, 6, 6, -1, -1}, -1, 100, {1, 1, 2, 2, -1, -1}, 1},
  };
  for (const NormaliseCase& c : cases) {
    // The capacity leaves out the closing (-1, -1): with capacity 3 the result holds three points
    // and the end pair, four pairs in all. The 0x5555 filling makes a pair that was never written
    // differ from the expected one.
    Pairs out(2 * (c.capacity + 2), 0x5555);
    int32_t pairs = c.pairs < 0 ? static_cast<int32_t>(c.input.size() / 2) : c.pairs;
    EXPECT_EQ(NormaliseTrace(c.input.data(), pairs, out.data(), c.capacity), c.strokes) << c.name;
    out.resize(c.expected.size());
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// 65 strokes of three pairs and the end pair make 196 pairs, well below the capacity of 398, so
// the stroke limit alone does the cutting. The 64th stroke's end, pair 64 x 3 - 1 = 191, has to
// become the (-1, -1) that closes the trace.
TEST(NormaliseTraceTest, KeepsSixtyFourStrokes) {
  Pairs input;
  for (int s = 0; s < 65; ++s) input.insert(input.end(), {int16_t(s), 0, int16_t(s), 5, -1, 0});
  input.insert(input.end(), {-1, -1});
  Pairs out(2 * 400);
  EXPECT_EQ(NormaliseTrace(input.data(), static_cast<int32_t>(input.size() / 2), out.data(), 398), 64);
  EXPECT_EQ(out[2 * (64 * 3 - 1)], -1);
  EXPECT_EQ(out[2 * (64 * 3 - 1) + 1], -1);
  EXPECT_EQ(out[2 * (63 * 3)], 63);
}

TEST(NormaliseTraceTest, FitsWideAndNegativeTracesIntoTheBox) {
  Pairs wide = {0, 40, 511, 40, -1, 0, -1, -1};
  Pairs out(20);
  ASSERT_EQ(NormaliseTrace(wide.data(), 4, out.data(), 8), 1);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[1], 128);
  EXPECT_EQ(out[3], 128);

  // The coordinates avoid -1 because that value marks ends. Seven pairs go in and six come out:
  // the last stroke end and the trace end merge into one (-1, -1).
  Pairs negative = {-30, -20, 10, 15, -1, 0, -50, 5, -40, -7, -1, 0, -1, -1};
  ASSERT_EQ(NormaliseTrace(negative.data(), 7, out.data(), 8), 2);
  for (int i = 0; i < 6; ++i) {
    if (out[2 * i] == -1) continue;
    EXPECT_GE(out[2 * i], 0);
    EXPECT_LT(out[2 * i], 256);
    EXPECT_GE(out[2 * i + 1], 0);
    EXPECT_LT(out[2 * i + 1], 256);
  }
  EXPECT_EQ(out[4], -1);
  EXPECT_EQ(out[5], 0);
}

TEST(TraceBoxTest, BoxAndStrokeEnds) {
  // Three pairs read (-1, 0), but the first follows no point and the answer is 2. The (100, 100)
  // behind the end pair lies within the count of 8 and still must not widen the box.
  Pairs trace = {-1, 0, 5, 9, 2, 3, -1, 0, 8, 1, -1, 0, -1, -1, 100, 100};
  TraceBoxResult box;
  EXPECT_EQ(TraceBox(trace.data(), 8, &box), 2);
  EXPECT_EQ(box.min_x, 2);
  EXPECT_EQ(box.max_x, 8);
  EXPECT_EQ(box.min_y, 1);
  EXPECT_EQ(box.max_y, 9);
}

std::set<std::pair<int, int>> Marked(const std::vector<uint8_t>& grid, uint8_t bit) {
  std::set<std::pair<int, int>> cells;
  for (int i = 0; i < kGridBytes; ++i) {
    if (grid[kGridSide * 2 + i] & bit) cells.insert({i % kGridSide, i / kGridSide});
  }
  return cells;
}

TEST(DrawDirectionLineTest, MarksStartEndAndOneBeyond) {
  std::vector<uint8_t> area(kGridSide * 2 + kGridAreaBytes, 0);
  uint8_t* grid = area.data() + kGridSide * 2;
  DrawDirectionLine(grid, 10, 10, 13, 10);
  EXPECT_EQ(Marked(area, kEast), (std::set<std::pair<int, int>>{{10, 10}, {11, 10}, {12, 10}, {13, 10}, {14, 10}}));
  std::fill(area.begin(), area.end(), 0);
  // A diagonal step also marks the horizontal neighbour, so the line is a staircase. The extra
  // step past (12, 12) keeps the pattern and adds two cells, (13, 12) and (13, 13).
  DrawDirectionLine(grid, 10, 10, 12, 12);
  EXPECT_EQ(Marked(area, kSouthEast),
            (std::set<std::pair<int, int>>{{10, 10}, {11, 10}, {11, 11}, {12, 11}, {12, 12}, {13, 12}, {13, 13}}));
  std::fill(area.begin(), area.end(), 0);
  // A line without length has no direction, and a start at -1 is no point of the grid. Counting
  // zeros over the whole area covers the spare rows too.
  DrawDirectionLine(grid, 10, 10, 10, 10);
  DrawDirectionLine(grid, -1, 10, 12, 10);
  EXPECT_EQ(std::count(area.begin(), area.end(), 0), static_cast<long>(area.size()));
}

TEST(DrawDirectionLineTest, EachDirectionGetsItsBit) {
  struct Case {
    int dx, dy;
    uint8_t bit;
  };
  // y grows downwards, so (0, 5) is south. Starting at 30 and moving by 5 keeps the one cell past
  // the end inside the grid in each direction.
  for (const Case& c : std::vector<Case>{{5, 0, kEast},
                                         {5, 5, kSouthEast},
                                         {0, 5, kSouth},
                                         {-5, 5, kSouthWest},
                                         {-5, 0, kWest},
                                         {-5, -5, kNorthWest},
                                         {0, -5, kNorth},
                                         {5, -5, kNorthEast}}) {
    std::vector<uint8_t> area(kGridSide * 2 + kGridAreaBytes, 0);
    uint8_t* grid = area.data() + kGridSide * 2;
    DrawDirectionLine(grid, 30, 30, 30 + c.dx, 30 + c.dy);
    EXPECT_TRUE(grid[30 * kGridSide + 30] & c.bit) << c.dx << "," << c.dy;
    EXPECT_TRUE(grid[(30 + c.dy) * kGridSide + 30 + c.dx] & c.bit) << c.dx << "," << c.dy;
    for (uint8_t cell : area) EXPECT_EQ(cell & ~c.bit, 0);
  }
}

// A random trace of `strokes` strokes inside [0, extent).
Pairs RandomTrace(std::mt19937& rng, int strokes, int extent) {
  Pairs trace;
  for (int s = 0; s < strokes; ++s) {
    // Two to seven points a stroke. Coordinates start at 0, so none can be taken for the -1 of an
    // end pair.
    int points = 2 + static_cast<int>(rng() % 6);
    for (int p = 0; p < points; ++p) {
      trace.push_back(static_cast<int16_t>(rng() % extent));
      trace.push_back(static_cast<int16_t>(rng() % extent));
    }
    trace.insert(trace.end(), {-1, 0});
  }
  trace.insert(trace.end(), {-1, -1});
  return trace;
}

std::vector<uint8_t> Extract(const Pairs& trace, int type, int32_t* answer, int32_t* strokes, int32_t size = 40000) {
  // Words rather than bytes give the work memory 4-byte alignment. The 0xA5 filling exposes vector
  // bytes that the extraction fails to write, which matters where zeros are expected.
  std::vector<uint32_t> work(size / 4, 0xA5A5A5A5);
  auto* bytes = reinterpret_cast<uint8_t*>(work.data());
  *answer = ExtractDirectionFeatures(trace.data(), static_cast<int32_t>(trace.size() / 2), bytes, size, strokes, type);
  // Unknown types have size -1, which must not reach the pointer arithmetic below; they yield an
  // empty vector.
  int32_t length = FeatureSize(type) < 0 ? 0 : FeatureSize(type);
  return std::vector<uint8_t>(bytes, bytes + length);
}

TEST(FeatureSizeTest, SizesOfTheTypes) {
  const int32_t expected[] = {-1, 1024, 1024, 1220, 1289, 1289, 1024, 4096, -1, -1, -1};
  for (int type = 0; type <= 10; ++type) EXPECT_EQ(FeatureSize(type), expected[type]) << type;
}

TEST(ExtractDirectionFeaturesTest, NoVectorForADotNothingOrAnUnknownType) {
  int32_t answer = -1, strokes = -1;
  Extract({5, 5, -1, 0, -1, -1}, 3, &answer, &strokes);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(strokes, 1);
  Extract({-1, -1}, 3, &answer, &strokes);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(strokes, 0);
  Extract({1, 1, 9, 9, -1, -1}, 8, &answer, &strokes);
  EXPECT_EQ(answer, 0);
  // The type is known and the trace has a real stroke, so the work size of 4800 bytes is what
  // brings the 0.
  Extract({1, 1, 9, 9, -1, -1}, 3, &answer, &strokes, 4800);
  EXPECT_EQ(answer, 0);
}

TEST(ExtractDirectionFeaturesTest, VectorsDoNotDependOnWhereTheCharacterLies) {
  std::mt19937 rng(5);
  for (int type = 1; type <= 7; ++type) {
    for (int trial = 0; trial < 5; ++trial) {
      Pairs trace = RandomTrace(rng, 1 + trial, 150);
      Pairs moved = trace;
      for (size_t i = 0; i < moved.size(); i += 2) {
        // Shifting an end pair would turn it into a point. The moved coordinates reach at most 149
        // + 60 = 209 and 149 + 37 = 186, still inside the box.
        if (moved[i] == -1) continue;
        moved[i] += 60;
        moved[i + 1] += 37;
      }
      int32_t a1, a2, s1, s2;
      std::vector<uint8_t> v1 = Extract(trace, type, &a1, &s1);
      std::vector<uint8_t> v2 = Extract(moved, type, &a2, &s2);
      ASSERT_EQ(a1, 1);
      ASSERT_EQ(a2, 1);
      EXPECT_EQ(s1, 1 + trial);
      EXPECT_EQ(v1, v2) << "type " << type;
      // Two all-zero vectors would also compare equal, so the match above counts only if something
      // was written.
      EXPECT_GT(std::count_if(v1.begin(), v1.end(), [](uint8_t b) { return b != 0; }), 0);
    }
  }
}

TEST(ExtractDirectionFeaturesTest, BytesTheFormatLeavesZero) {
  std::mt19937 rng(9);
  for (int trial = 0; trial < 20; ++trial) {
    Pairs trace = RandomTrace(rng, 1 + trial % 6, 256);
    int32_t answer, strokes;
    std::vector<uint8_t> type1 = Extract(trace, 1, &answer, &strokes);
    ASSERT_EQ(answer, 1);
    for (int i = 768; i < 1024; ++i) ASSERT_EQ(type1[i], 0) << i;
    std::vector<uint8_t> type4 = Extract(trace, 4, &answer, &strokes);
    ASSERT_EQ(answer, 1);
    for (int i = 1156; i < 1289; ++i) ASSERT_EQ(type4[i], 0) << i;
    for (int i = 512; i < 608; ++i) ASSERT_LE(type4[i], 16) << i;  // pair counts are capped
  }
}

// Vectors built from a hand-made grid, with a trace that holds no stroke.
class GridVectorTest : public ::testing::Test {
 protected:
  void Set(int x, int y, uint8_t bits) { cells_[kGridSide * 2 + y * kGridSide + x] |= bits; }
  std::vector<uint8_t> Build(int type) {
    // The type has to be a known one: a size of -1 would turn into a huge vector length.
    std::vector<uint8_t> vector(FeatureSize(type), 0);
    BuildFeatureVector(type, cells_.data() + kGridSide * 2, empty_trace_, 1024, vector.data());
    return vector;
  }

  std::vector<uint8_t> cells_ = std::vector<uint8_t>(kGridSide * 2 + kGridAreaBytes, 0);
  const int16_t empty_trace_[2] = {-1, -1};
};

TEST_F(GridVectorTest, EmptyGridGivesAnEmptyVector) {
  for (int type = 1; type <= 5; ++type) {
    std::vector<uint8_t> v = Build(type);
    EXPECT_EQ(std::count(v.begin(), v.end(), 0), static_cast<long>(v.size())) << type;
  }
}

TEST_F(GridVectorTest, OneHorizontalRunCountsFromBothSidesOnce) {
  // Eight neighbouring cells in row 20 form one run, so a side adds 1 and not 8. 20 >> 4 is 1,
  // which gives bytes 1 and 5.
  for (int x = 28; x <= 35; ++x) Set(x, 20, kEast);
  std::vector<uint8_t> v = Build(2);
  // Straight set with 16 spacing: E counters k = 0, position side x 4 + (20 >> 4).
  EXPECT_EQ(v[0 * 4 + 1], 1);  // from the left
  EXPECT_EQ(v[1 * 4 + 1], 1);  // from the right
  EXPECT_EQ(v[128 + 0 * 4 + 1], 0);
  EXPECT_EQ(v[128 + 1 * 4 + 1], 0);
}

// Type 1 lays its diagonal set at 256, over the straight set's second
// encounters; type 2 has the same diagonal set at 256 alone. So the diagonal
// set's second half must agree and type 1 must end in 256 zero bytes.
TEST_F(GridVectorTest, TypeOneOverlapsItsTwoSetsAtByte256) {
  std::mt19937 rng(17);
  for (int i = 0; i < 300; ++i)
    Set(static_cast<int>(rng() % 64), static_cast<int>(rng() % 64), static_cast<uint8_t>(1 << (rng() % 8)));
  std::vector<uint8_t> one = Build(1);
  std::vector<uint8_t> two = Build(2);
  EXPECT_EQ(std::vector<uint8_t>(one.begin() + 512, one.begin() + 768),
            std::vector<uint8_t>(two.begin() + 512, two.begin() + 768));
  EXPECT_EQ(std::count(one.begin() + 768, one.end(), 0), 256);
  int overlapping = 0;
  for (int j = 256; j < 512; ++j) overlapping += one[j] > two[j] ? 1 : 0;
  EXPECT_GT(overlapping, 0);  // second encounters of the straight set add on top
  for (int j = 256; j < 512; ++j) EXPECT_GE(one[j], two[j]) << j;
}

TEST_F(GridVectorTest, OneMarkAddsToFourBlockWindows) {
  Set(27, 27, kEast);
  std::vector<uint8_t> v = Build(3);
  // The 196 bytes can be read as 7 x 7 windows of four counters: (3 x 7 + 3) x 4 = 96, (3 x 7 + 2)
  // x 4 = 92, (2 x 7 + 3) x 4 = 68 and (2 x 7 + 2) x 4 = 64. The mark falls into two neighbouring
  // windows along each axis.
  for (int i = 0; i < 196; ++i) {
    bool expected = i == 96 || i == 92 || i == 68 || i == 64;
    EXPECT_EQ(v[1024 + i], expected ? 1 : 0) << i;
  }
}

TEST_F(GridVectorTest, DiagonalFamilySetSpillsIntoTheWindowFeatures) {
  Set(0, 63, kEast | kWest);
  std::vector<uint8_t> v = Build(5);
  // The two directions lie 32 bytes apart, so position 33 runs past the first one's range: 928 +
  // 33 = 961 and 960 + 33 = 993. Byte 993 is also 992 + 1, where the later write wins.
  EXPECT_EQ(v[928 + 33], 1);  // first listed direction at position 33
  EXPECT_EQ(v[992 + 1], 0);   // the second's count was overwritten by window (8, 0) of set 1
}

TEST_F(GridVectorTest, PlaneCellCollectsOnePerPair) {
  // Two grid cells make one plane cell along each axis, so (10, 12) becomes (5, 6). East and west
  // belong to one pair and together add 1; south adds the other 1.
  Set(10, 12, kEast | kWest | kSouth);
  std::vector<uint8_t> v = Build(6);
  // Only cell (5, 6) of the plane starts non-zero (2); smoothing spreads it
  // along row 6 (values 6 then 2), and equalisation sends the two distinct
  // non-zero values to 255.
  EXPECT_EQ(v[6 * 32 + 5], 255);
  EXPECT_EQ(v[6 * 32 + 6], 255);
  EXPECT_EQ(std::count_if(v.begin(), v.end(), [](uint8_t b) { return b != 0; }), 2);
  std::vector<uint8_t> four = Build(7);
  // Type 7 keeps a plane of 1024 bytes for each pair: east and west land in plane 0, south in
  // plane 2.
  EXPECT_EQ(four[0 * 1024 + 6 * 32 + 5], 255);
  EXPECT_EQ(four[2 * 1024 + 6 * 32 + 5], 255);
  EXPECT_EQ(four[1 * 1024 + 6 * 32 + 5], 0);
}

TEST(EqualisePlanesTest, KneeAndTheValue255) {
  std::vector<uint8_t> threes(1024, 0);
  threes[0] = threes[500] = threes[1023] = 3;
  EqualisePlanes(threes.data(), 1024);
  EXPECT_EQ(threes[0], 255);
  EXPECT_EQ(threes[500], 255);
  EXPECT_EQ(threes[1], 0);

  std::vector<uint8_t> many(1024, 0);
  for (int i = 0; i < 299; ++i) many[i] = 200;
  many[299] = 255;
  EqualisePlanes(many.data(), 1024);
  // The cell of 255 gets the low byte of the number of non-zero cells: 299 + 1 = 300, and 300 -
  // 256 = 44.
  EXPECT_EQ(many[299], 300 % 256);
  EXPECT_EQ(many[0], 255);

  std::vector<uint8_t> low(1024, 0);
  for (int i = 0; i < 100; ++i) low[i] = 100;
  low[100] = 10;
  EqualisePlanes(low.data(), 1024);
  // The division drops the remainder: 1280 / 100 = 12, and 12 + 128 = 140.
  EXPECT_EQ(low[100], 140);  // below the knee (100): 10 x 128 / 100 + 128
}

}  // namespace
}  // namespace qz::recog
