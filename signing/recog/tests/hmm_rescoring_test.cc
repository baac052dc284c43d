/*
 * Pins down with hand-worked numbers how a handwriting trace is fitted for the HMM stage, which
 * codes that stage covers and which code's model each one uses, and how recognition candidates are
 * re-ranked. The rescoring tests build a small model block in memory, send a straight stroke and a
 * candidate list through Run, and compare the lists that come back. Candidates and marks are
 * parallel arrays that the stage rewrites in place, so several tests check that a mark travels
 * with its candidate. Without a block the template distances alone set the order, which isolates
 * the sorting and ordering rules from the scores.
 */
#include "signing/recog/hmm_rescoring.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "signing/recog/hmm_block.h"
#include "signing/recog/tests/hmm_block_fixture.h"

namespace qz::recog {
namespace {

using testing::FlatSegment;
using testing::HmmBlockBuilder;
using testing::HmmModel;
using testing::HmmSegment;

// The buffer has the full kHmmTracePoints pairs, since the callee is given no capacity. It is
// prefilled with 99 so that a pair counted in `written` but never stored shows up in the
// comparison. `written` counts pairs, not values, hence the factor 2 in the resize.
std::vector<int16_t> Prepared(const std::vector<int16_t>& trace, int32_t* written) {
  std::vector<int16_t> copy(2 * kHmmTracePoints, 99);
  *written = PrepareHmmTrace(copy.data(), trace.data(), static_cast<int32_t>(trace.size() / 2));
  copy.resize(2 * *written);
  return copy;
}

// The small trace is centred on each axis by itself: its width of 100 gives (255 - 100) / 2 = 77
// and its height of 10 gives 122. A scaled trace uses one offset for both axes, taken from the
// longer side: 600 / 4 = 150 gives (255 - 150) / 2 = 52, so x = 300 becomes 75 + 52 = 127 and y =
// 50 becomes 12 + 52 = 64.
TEST(PrepareHmmTraceTest, FitsTheTraceIntoTheModelArea) {
  struct Case {
    const char* what;
    std::vector<int16_t> trace;
    std::vector<int16_t> expected;
  } cases[] = {
      {"inside stays", {10, 10, 253, 20, -1, 0, -1, -1}, {10, 10, 253, 20, -1, 0, -1, -1}},
      {"leading ends skipped, stroke end added", {-1, 0, -1, 0, 10, 10, -1, -1}, {10, 10, -1, 0, -1, -1}},
      {"ends at the given length", {10, 10, 20, 20}, {10, 10, 20, 20, -1, 0, -1, -1}},
      {"small but off to the side is centred", {200, 0, 300, 10, -1, 0, -1, -1}, {77, 122, 177, 132, -1, 0, -1, -1}},
      {"large is scaled by a power of two",
       {0, 0, 600, 100, -1, 0, 300, 50, -1, 0, -1, -1},
       {52, 52, 202, 77, -1, 0, 127, 64, -1, 0, -1, -1}},
      {"negative points are scaled in too", {-50, 0, 300, 10, -1, -1}, {40, 40, 215, 45, -1, 0, -1, -1}},
  };
  for (const Case& c : cases) {
    int32_t written = 0;
    EXPECT_EQ(Prepared(c.trace, &written), c.expected) << c.what;
    EXPECT_EQ(written, static_cast<int32_t>(c.expected.size() / 2)) << c.what;
  }
  // A trace of end marks alone has no points and yields no pairs at all, not even a closing end
  // mark. Starting from -1 proves that the 0 was stored by the call.
  int32_t written = -1;
  EXPECT_TRUE(Prepared({-1, 0, -1, -1}, &written).empty());
  EXPECT_EQ(written, 0);
}

TEST(PrepareHmmTraceTest, KeepsAtMost2048Pairs) {
  std::vector<int16_t> trace;
  for (int i = 0; i < 3000; ++i) trace.insert(trace.end(), {static_cast<int16_t>(i % 200), 5});
  trace.insert(trace.end(), {-1, 0, -1, -1});
  int32_t written = 0;
  std::vector<int16_t> copy = Prepared(trace, &written);
  ASSERT_EQ(written, kHmmTracePoints);
  // The coordinates already fit the area, so x is copied unchanged. Pair 2045 is the last point
  // kept, with x = 45, because the final two of the 2048 pairs are taken by the stroke end and the
  // trace end.
  EXPECT_EQ(copy[2 * 2045], 2045 % 200);
  EXPECT_EQ(std::vector<int16_t>(copy.end() - 4, copy.end()), (std::vector<int16_t>{-1, 0, -1, -1}));
}

TEST(HmmCodesTest, EligibilityAndLookup) {
  // These codes and the rejected ones below sit largely on either side of a boundary, such as 0x7E
  // and 0x7F or 0x9FA5 and 0x9FA6, so an off-by-one in a range check fails here.
  for (uint32_t code : {0x21u, 0x7Eu, 0x2014u, 0x3014u, 0x3400u, 0x9FA5u, 0xE816u, 0xFFE5u}) {
    EXPECT_TRUE(IsHmmEligible(code)) << std::hex << code;
  }
  for (uint32_t code : {0x20u, 0x7Fu, 0x2013u, 0x3015u, 0x9FA6u, 0xE815u, 0xFF21u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsHmmEligible(code)) << std::hex << code;
  }
  // Full-width forms fold onto ASCII by subtracting 0xFEE0: 0xFF01 becomes 0x21 and 0xFF5E becomes
  // 0x7E, while 0xFF5F is just past the range and stays. 'c', 'o' and 'u' share the model of their
  // capital, but 'a' keeps its own.
  std::map<uint32_t, uint32_t> lookups = {{0xFF01, 0x21}, {0xFF5E, 0x7E}, {0xFF5F, 0xFF5F}, {'\'', ','},
                                          {'.', 0x3001},  {'_', '-'},     {'c', 'C'},       {'o', 'O'},
                                          {'u', 'U'},     {0xB7, 0x3001}, {0x2014, 0x4E00}, {0x2019, ','},
                                          {0x2018, 0x5C}, {0x3014, '['},  {0x3015, ']'},    {'a', 'a'}};
  for (auto [code, expected] : lookups) EXPECT_EQ(HmmLookupCode(code), expected) << std::hex << code;
}

// The distance fills the upper 16 bits and the code the lower 16. A code above 0xFFFF would spill
// into the distance, and a distance above 0xFFFF would lose its top bits.
uint32_t Candidate(uint32_t code, uint32_t distance) {
  return distance << 16 | code;
}

// A block in which each code's model gives the straight stroke the score
// 512 x its cost: two states whose rows hold the cost, no stay or exit cost.
std::vector<uint8_t> ScoreBlock(const std::map<uint16_t, uint8_t>& costs) {
  // A segment's id is its position in the list, so the id must be read from segments.size() before
  // the segment is pushed. Each model has one variant of one segment and hence no connectors.
  // Transition index 0 is the builder's default pair {0, 0}, which makes staying and leaving free.
  std::vector<HmmSegment> segments;
  std::vector<HmmModel> models;
  for (auto [code, cost] : costs) {
    models.push_back({code, {{{static_cast<uint16_t>(segments.size())}, {}}}});
    segments.push_back(FlatSegment(2, cost, 0));
  }
  return HmmBlockBuilder().Segments(segments).Models(models).Build();
}

struct Result {
  std::vector<uint32_t> candidates;
  std::vector<uint32_t> marks;
};

class HmmRescoringTest : public ::testing::Test {
 protected:
  // The area is held as 64-bit words to give it 8-byte alignment, and the extra word covers the
  // remainder lost in the division. Repeated runs within one test reuse the area with whatever the
  // previous run left there.
  HmmRescoringTest() : work_(kHmmRescoringWorkBytes / 8 + 1) {}

  // Runs the stage on the straight stroke; marks start as 100 + position.
  Result Run(std::vector<uint32_t> candidates, const std::vector<uint8_t>* block, int32_t weight,
             const std::vector<uint8_t>* exclusions = nullptr, std::vector<uint32_t> marks = {}) {
    // Marks passed in by a caller must be as long as the candidates, because the stage receives
    // one count for both arrays.
    if (marks.empty()) {
      for (size_t i = 0; i < candidates.size(); ++i) marks.push_back(static_cast<uint32_t>(100 + i));
    }
    std::vector<int16_t> trace = testing::StraightStroke();
    EXPECT_TRUE(HmmRescoring(trace.data(), static_cast<int32_t>(trace.size() / 2), Work(), WorkSize(),
                             candidates.data(), marks.data(), static_cast<int32_t>(candidates.size()),
                             exclusions ? exclusions->data() : nullptr, block ? block->data() : nullptr, weight));
    return {candidates, marks};
  }

  uint8_t* Work() { return reinterpret_cast<uint8_t*>(work_.data()); }
  size_t WorkSize() { return work_.size() * 8; }

  std::vector<uint64_t> work_;
};

TEST_F(HmmRescoringTest, BlendsAndReordersWithTheMarks) {
  std::vector<uint8_t> block = ScoreBlock({{'A', 10}, {'B', 1}, {'C', 5}});
  // Scores 5120, 512, 2560; half of each blended with 1000.
  Result r = Run({Candidate('A', 1000), Candidate('B', 1000), Candidate('C', 1000)}, &block, 128);
  // With weight w the result is ((256 - w) x score + w x distance) >> 8. For 'A' that is (128 x
  // 5120 + 128 x 1000) >> 8 = 3060.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('B', 756), Candidate('C', 1780), Candidate('A', 3060)}));
  EXPECT_EQ(r.marks, (std::vector<uint32_t>{101, 102, 100}));
  // Weight 0 stands for 220: (36 x 512 + 220 x 1000) >> 8 = 931.
  r = Run({Candidate('A', 1000), Candidate('B', 1000)}, &block, 0);
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('B', 931), Candidate('A', 1579)}));
  // Weight 256 keeps the template distances.
  r = Run({Candidate('A', 7), Candidate('B', 9)}, &block, 256);
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('A', 7), Candidate('B', 9)}));
}

TEST_F(HmmRescoringTest, EqualDistancesKeepTheirIncomingOrder) {
  Result r = Run({Candidate('X', 2), Candidate('Y', 2), Candidate('Z', 1), Candidate('W', 2)}, nullptr, 256);
  // Sorting the packed values directly would put 'W' (0x57) ahead of 'X' (0x58) at distance 2. The
  // expected order shows that only the distance is compared and that ties are stable.
  EXPECT_EQ(r.candidates,
            (std::vector<uint32_t>{Candidate('Z', 1), Candidate('X', 2), Candidate('Y', 2), Candidate('W', 2)}));
  EXPECT_EQ(r.marks, (std::vector<uint32_t>{102, 100, 101, 103}));
}

TEST_F(HmmRescoringTest, CodesWithoutModelsAndUncoveredCodes) {
  std::vector<uint8_t> block = ScoreBlock({{'A', 2}});
  // 'Q' has no model (65,535); U+00E9 is not covered and takes the score of
  // its scored neighbours ((1024 + 65535) / 2 = 33279).
  Result r = Run({Candidate('A', 0), Candidate(0xE9, 0), Candidate('Q', 0)}, &block, 128);
  // The template distances are all 0, so at weight 128 each result is half the score, rounded
  // down: 1024 gives 512, 33279 gives 16639 and 65535 gives 32767.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('A', 512), Candidate(0xE9, 16639), Candidate('Q', 32767)}));
}

TEST_F(HmmRescoringTest, ATopSpaceKeepsTheTemplateDistances) {
  std::vector<uint8_t> block = ScoreBlock({{'B', 100}});
  Result r = Run({Candidate(0x20, 500), Candidate('B', 100), Candidate(0xE9, 300)}, &block, 128);
  // Blending would have moved 'B' to (51200 + 100) / 2 = 25650. It keeps 100, yet the list is
  // still sorted by distance, so the space does not stay on top.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('B', 100), Candidate(0xE9, 300), Candidate(0x20, 500)}));
}

TEST_F(HmmRescoringTest, ExcludedTemplatesKeepTheirPlaceAndFitTheirNeighbours) {
  std::vector<uint8_t> block = ScoreBlock({{'P', 10}, {'Q', 0}, {'R', 0}, {0x738B, 0}});
  // One range: templates 5 and 6.
  std::vector<uint8_t> exclusions = {1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0};
  // P (5120 + 100) / 2, Q excluded, R (0 + 300) / 2: R and P trade places
  // around Q, which lands halfway between them.
  Result r = Run({Candidate('P', 100), Candidate('Q', 200), Candidate('R', 300)}, &block, 128, &exclusions, {0, 5, 2});
  // Q becomes (150 + 2610) / 2 = 1380. Had it been scored like the others it would have had (0 +
  // 200) / 2 = 100 and come first.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('R', 150), Candidate('Q', 1380), Candidate('P', 2610)}));
  EXPECT_EQ(r.marks, (std::vector<uint32_t>{2, 5, 0}));
  // Excluded at the end: at least its neighbour's distance; at the start: at
  // most its neighbour's. U+738B is never excluded.
  r = Run({Candidate('Q', 4000), Candidate('P', 100)}, &block, 256, &exclusions, {0x40000006, 1});
  // The mark 0x40000006 still matches template 6, so the high bit plays no part in the range
  // check. Q drops from 4000 to 100 to keep the distances in ascending order.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('Q', 100), Candidate('P', 100)}));
  r = Run({Candidate('P', 100), Candidate('Q', 50)}, &block, 256, &exclusions, {1, 6});
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('P', 100), Candidate('Q', 100)}));
  r = Run({Candidate('P', 100), Candidate(0x738B, 50)}, &block, 256, &exclusions, {1, 6});
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate(0x738B, 50), Candidate('P', 100)}));
}

TEST_F(HmmRescoringTest, FirstRunOfEquivalentCodesSharesItsBestScore) {
  std::vector<uint8_t> block = ScoreBlock({{'0', 10}, {'O', 2}, {'X', 1}, {'S', 1}});
  // '0' and 'O' share 1024; the later 's', 'S' run is left alone ('s' has no
  // model of its own).
  Result r = Run(
      {Candidate('0', 1000), Candidate('O', 1000), Candidate('X', 1000), Candidate('s', 1000), Candidate('S', 1000)},
      &block, 128);
  // A shared score would have given 's' 756 like 'S'. Instead it blends the no-model score: (65535
  // + 1000) / 2 = 33267.
  EXPECT_EQ(r.candidates, (std::vector<uint32_t>{Candidate('X', 756), Candidate('S', 756), Candidate('0', 1012),
                                                 Candidate('O', 1012), Candidate('s', 33267)}));
}

// A candidate that is put back on top takes the distance of the one it displaces, so the list
// stays in ascending order. For the lower-case case, 'a' blends to (51200 + 100) / 2 = 25650 and
// 'B' to (512 + 200) / 2 = 356, and 'a' then returns to the front with 356. The dash blends to
// 30000 and is lowered to 306 in the same way.
TEST_F(HmmRescoringTest, KeepTopRules) {
  std::vector<uint8_t> block = ScoreBlock({{'-', 0}, {'B', 1}, {'a', 100}});
  struct Case {
    const char* what;
    std::vector<uint32_t> in;
    const std::vector<uint8_t>* block;
    int32_t weight;
    std::vector<uint32_t> out;
  } cases[] = {
      {"U+5DE8 over E",
       {Candidate('E', 500), Candidate(0x5DE8, 100)},
       nullptr,
       256,
       {Candidate('E', 100), Candidate(0x5DE8, 100)}},
      {"U+5DE8 over F stays",
       {Candidate('F', 500), Candidate(0x5DE8, 100)},
       nullptr,
       256,
       {Candidate(0x5DE8, 100), Candidate('F', 500)}},
      {"= over U+4E8C",
       {Candidate(0x4E8C, 500), Candidate('=', 100), Candidate('Z', 150)},
       nullptr,
       256,
       {Candidate(0x4E8C, 100), Candidate('=', 100), Candidate('Z', 150)}},
      {"U+767D comes back",
       {Candidate(0x767D, 500), Candidate('Z', 100)},
       nullptr,
       256,
       {Candidate(0x767D, 100), Candidate('Z', 100)}},
      {"lower-case top comes back",
       {Candidate('a', 100), Candidate('B', 200)},
       &block,
       128,
       {Candidate('a', 356), Candidate('B', 356)}},
      // '_' is scored by the model of '-' and tops the HMM ranking.
      {"best HMM dash is promoted",
       {Candidate('B', 100), Candidate('_', 60000)},
       &block,
       128,
       {Candidate('_', 306), Candidate('B', 306)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.in, c.block, c.weight).candidates, c.out) << c.what;
  }
  Result r = Run({Candidate('a', 100), Candidate('B', 200), Candidate('C', 300)}, &block, 128);
  // Sorting alone would give 'B', 'a', 'C' and marks 101, 100, 102, so the mark of 'a' has to move
  // back to the front together with its candidate.
  EXPECT_EQ(r.marks, (std::vector<uint32_t>{100, 101, 102}));
}

TEST_F(HmmRescoringTest, ATooSmallWorkAreaChangesNothing) {
  // The distances are deliberately out of order, so a sort done before the size check would be
  // visible.
  std::vector<uint32_t> candidates = {Candidate('B', 9), Candidate('A', 1)};
  std::vector<uint32_t> marks = {1, 2};
  std::vector<int16_t> trace = testing::StraightStroke();
  EXPECT_FALSE(HmmRescoring(trace.data(), static_cast<int32_t>(trace.size() / 2), Work(), sizeof(HmmRescoringArea) - 1,
                            candidates.data(), marks.data(), 2, nullptr, nullptr, 256));
  EXPECT_EQ(candidates, (std::vector<uint32_t>{Candidate('B', 9), Candidate('A', 1)}));
}

TEST_F(HmmRescoringTest, OnlyTheFirst32CandidatesAreUsed) {
  std::vector<uint32_t> candidates;
  for (uint32_t i = 0; i < 40; ++i) candidates.push_back(Candidate('A' + i % 26, 100 - i));
  Result r = Run(candidates, nullptr, 256);
  // Distances fall as i grows, so the first 32 come back reversed: i = 31 leads with 'F' at 69 and
  // i = 0 ends up last with 100. The remaining eight have distances 68 to 61 and would have led
  // the list had they taken part.
  EXPECT_EQ(r.candidates[0], Candidate('A' + 31 % 26, 69));
  EXPECT_EQ(r.candidates[31], Candidate('A', 100));
  for (uint32_t i = 32; i < 40; ++i) EXPECT_EQ(r.candidates[i], candidates[i]);
}

}  // namespace
}  // namespace qz::recog
