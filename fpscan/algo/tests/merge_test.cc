/*
 * Merges three generated fingerprint feature sets into one and checks the outcome, then checks the
 * parts such a merge rests on: the mean of directions, the lists of corresponding pairs and the
 * sort by y. The fixture packs its inputs, merges them with its own context and parses the output
 * back, so the tests compare plain feature sets instead of bytes. Expected positions are read from
 * the first set, since a base index of 0 puts the merged set in that set's frame. The list tests
 * need no context: they build pair lists by hand and compare their entries after the call.
 */
#include "fpscan/algo/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fpscan/algo/tests/test_templates.h"
#include "testing/fpgen/minutia_sets.h"

namespace qz::fpalgo {
namespace {

using fpgen::MinutiaTransform;

// GoogleTest builds a new fixture object for each test, so context_ is shared by the calls inside
// one test and never carried over into the next.
class MergeTest : public ::testing::Test {
 protected:
  static ParsedFeatures Master(uint64_t seed, int32_t count = 40) {
    fpgen::MinutiaSetOptions options;
    options.count = count;
    options.minSpacing = 20;
    return fpgen::GenerateMinutiaSet(seed, options);
  }
  // Transform(0, 0, 0) moves nothing, so an impression made with it stays in the master's frame.
  // Jitter, dropouts and spurious minutiae keep their defaults until a test sets them.
  static MinutiaTransform Transform(int32_t rotation, double dx, double dy) {
    MinutiaTransform t;
    t.rotation = rotation;
    t.dx = dx;
    t.dy = dy;
    t.width = t.height = 600;
    return t;
  }
  // Merges three feature sets; returns the base index and the merged set.
  int32_t Merge(const ParsedFeatures& a, const ParsedFeatures& b, const ParsedFeatures& c, ParsedFeatures& merged) {
    std::vector<uint8_t> out(512);
    // An impossible length as a marker: when the merge fails, the check below wants -7 still
    // there, so a failed merge must not write a length.
    int32_t length = -7;
    const int32_t base = MergeTemplates(Pack(a), Pack(b), Pack(c), out, &length, context_.get());
    if (base < 0) {
      EXPECT_EQ(length, -7);
      return base;
    }
    EXPECT_GT(length, 7);
    EXPECT_LE(length, 468);
    // The buffer is larger than any merged template, so it is cut to the reported length before
    // parsing; the parser then sees the template without the unused tail.
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(ParseFeatures(out, merged), ParseResult::kParsed);
    return base;
  }
  // Index of the minutia of `f` within `radius` of (x, y), or -1.
  static int32_t Near(const ParsedFeatures& f, double x, double y, double radius) {
    // Returns the first hit in index order, not the closest one. A radius of 0 demands the exact
    // position.
    for (int32_t i = 0; i < f.minutiaCount; ++i) {
      if (std::hypot(f.minutiaX[i] - x, f.minutiaY[i] - y) <= radius) return i;
    }
    return -1;
  }

  ContextPtr context_ = NewContext();
};

// Averaging three identical values must return the value itself, so any rounding drift in
// position, direction or extra value shows up here.
TEST_F(MergeTest, ThreeCopiesMergeOntoTheFirstUnchangedAndSortedByY) {
  ParsedFeatures master = Master(5);
  master.singularCount = 1;
  master.singularX[0] = 120, master.singularY[0] = 150, master.singularKind[0] = 1;
  auto merged = std::make_unique<ParsedFeatures>();
  ASSERT_EQ(Merge(master, master, master, *merged), 0);
  ASSERT_EQ(merged->minutiaCount, master.minutiaCount);
  EXPECT_TRUE(std::is_sorted(merged->minutiaY, merged->minutiaY + merged->minutiaCount));
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    // Merging sorts by y, so indices of the master do not carry over; minutiae are found again by
    // position.
    const int32_t j = Near(*merged, master.minutiaX[i], master.minutiaY[i], 0);
    ASSERT_GE(j, 0) << i;
    EXPECT_EQ(merged->minutiaDirection[j], master.minutiaDirection[i]);
    EXPECT_EQ(merged->minutiaExtra[j], master.minutiaExtra[i]);
  }
  EXPECT_EQ(merged->singularCount, 1);
  EXPECT_EQ(merged->singularX[0], 120);
  EXPECT_EQ(merged->density, master.density);
}

TEST_F(MergeTest, AveragesOnlyRealExtraValues) {
  const ParsedFeatures master = Master(6);
  ParsedFeatures without = master;
  // -1 stands for a missing extra value. If it were averaged in, an extra of 50 would become (50 -
  // 1 + 50) / 3 = 33 instead of staying 50.
  for (int32_t i = 0; i < without.minutiaCount; ++i) without.minutiaExtra[i] = -1;
  auto merged = std::make_unique<ParsedFeatures>();
  ASSERT_GE(Merge(master, without, master, *merged), 0);
  ASSERT_EQ(merged->minutiaCount, master.minutiaCount);
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    const int32_t j = Near(*merged, master.minutiaX[i], master.minutiaY[i], 0);
    ASSERT_GE(j, 0);
    EXPECT_EQ(merged->minutiaExtra[j], master.minutiaExtra[i]) << i;
  }
}

TEST_F(MergeTest, KeepsTheCommonMinutiaeAndDropsTheStrays) {
  const ParsedFeatures master = Master(7, 45);
  MinutiaTransform t1 = Transform(6, 8, -5), t2 = Transform(-5, -6, 7);
  // Iterates over pointers so that the settings land in t1 and t2 themselves, which are used again
  // below to undo the movement.
  for (MinutiaTransform* t : {&t1, &t2}) {
    t->jitter = 1.0;
    t->directionJitter = 2;
    t->dropPercent = 10;
    t->spurious = 5;
  }
  const auto first = fpgen::MakeMinutiaImpression(master, Transform(0, 0, 0), 1);
  const auto second = fpgen::MakeMinutiaImpression(master, t1, 2);
  const auto third = fpgen::MakeMinutiaImpression(master, t2, 3);
  auto merged = std::make_unique<ParsedFeatures>();
  const int32_t base = Merge(first.features, second.features, third.features, *merged);
  ASSERT_EQ(base, 0);  // the only one without missing minutiae has most correspondences

  // Merged positions lie in the first impression's frame, which is the master's.
  int32_t kept = 0, in_both_others = 0;
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    // A minutia dropped from either of the other impressions is not counted, since the merge is
    // not required to keep it.
    if (second.indexOf[i] < 0 || third.indexOf[i] < 0) continue;
    ++in_both_others;
    kept += Near(*merged, master.minutiaX[i], master.minutiaY[i], 4) >= 0;
  }
  // At least nine tenths must survive, in whole numbers: of 30 common minutiae, 27 are enough (270
  // >= 270) and 26 are not.
  EXPECT_GE(kept * 10, in_both_others * 9);
  // Strays, taken back into the master's frame, leave no trace.
  int32_t strays = 0;
  for (const auto& [impression, t] : {std::pair{&second, t1}, std::pair{&third, t2}}) {
    const ParsedFeatures& f = impression->features;
    // Directions count 240 to the turn, 1.5 degrees each, and the minus sign undoes the rotation:
    // 6 becomes -9 degrees. The shift and the centre are subtracted first, then the offset is
    // turned back about the centre.
    const double angle = -t.rotation * 1.5 * M_PI / 180.0;
    // The strays are taken from the end of the list, the last t.spurious entries.
    for (int32_t s = f.minutiaCount - t.spurious; s < f.minutiaCount; ++s) {
      const double ex = f.minutiaX[s] - t.dx - t.centreX, ey = f.minutiaY[s] - t.dy - t.centreY;
      const double x = t.centreX + ex * std::cos(angle) - ey * std::sin(angle);
      const double y = t.centreY + ey * std::cos(angle) + ex * std::sin(angle);
      // A stray that falls close to a real minutia is skipped, because a merged minutia nearby
      // could then be the real one and prove nothing about the stray.
      if (Near(master, x, y, 25) >= 0) continue;
      ++strays;
      EXPECT_LT(Near(*merged, x, y, 6), 0) << "stray at " << x << "," << y;
    }
  }
  // Keeps the loop above from passing without testing anything: of the ten strays, at least six
  // must have been checked.
  EXPECT_GT(strays, 5);
  EXPECT_LE(merged->minutiaCount, master.minutiaCount);
  EXPECT_TRUE(std::is_sorted(merged->minutiaY, merged->minutiaY + merged->minutiaCount));
}

// The added minutia lies about 5.8 from minutia 0, so one minutia of the first and third sets has
// two candidates in the second. The group is taken over from the set that holds two, which adds
// one to the count, and both positions stay exact instead of being averaged.
TEST_F(MergeTest, TakesAnAmbiguousGroupFromTheTemplateWithMostOfIt) {
  const ParsedFeatures master = Master(8);
  ParsedFeatures doubled = master;
  // A second minutia beside minutia 0, close enough to correspond to it too.
  const int32_t extra = doubled.minutiaCount++;
  doubled.minutiaX[extra] = master.minutiaX[0] + 5;
  doubled.minutiaY[extra] = master.minutiaY[0] + 3;
  doubled.minutiaDirection[extra] = master.minutiaDirection[0];
  doubled.minutiaType[extra] = 1;
  doubled.minutiaExtra[extra] = master.minutiaExtra[0];
  auto merged = std::make_unique<ParsedFeatures>();
  ASSERT_EQ(Merge(master, doubled, master, *merged), 0);
  EXPECT_EQ(merged->minutiaCount, master.minutiaCount + 1);
  EXPECT_GE(Near(*merged, doubled.minutiaX[extra], doubled.minutiaY[extra], 0), 0);
  EXPECT_GE(Near(*merged, master.minutiaX[0], master.minutiaY[0], 0), 0);
}

// Splits one master at y = 180 into halves with no minutia in common. Each half matches the
// master, yet the halves do not match each other, and that one failing pair must fail the whole
// merge.
TEST_F(MergeTest, FailsWhenTwoOfTheTemplatesDoNotMatch) {
  const ParsedFeatures master = Master(9, 60);
  ParsedFeatures top, bottom;
  for (int32_t i = 0; i < master.minutiaCount; ++i) {
    ParsedFeatures& half = master.minutiaY[i] < 180 ? top : bottom;
    const int32_t k = half.minutiaCount++;
    half.minutiaX[k] = master.minutiaX[i];
    half.minutiaY[k] = master.minutiaY[i];
    half.minutiaDirection[k] = master.minutiaDirection[i];
    half.minutiaExtra[k] = master.minutiaExtra[i];
  }
  top.density = bottom.density = master.density;
  auto merged = std::make_unique<ParsedFeatures>();
  EXPECT_EQ(Merge(master, top, bottom, *merged), kAlgoMergeBelowThreshold);
  // These two scores show that the failure above comes from the pair of halves and not from a half
  // too small to match anything.
  EXPECT_GT(MatchTemplates(Pack(master), Pack(top), context_.get()), 47);
  EXPECT_GT(MatchTemplates(Pack(master), Pack(bottom), context_.get()), 47);
}

// Each call spoils one argument and leaves the others valid, so the code returned can be put down
// to that argument.
TEST_F(MergeTest, RefusesBadArguments) {
  const std::vector<uint8_t> t = Pack(Master(10));
  std::vector<uint8_t> out(512);
  int32_t length = 0;
  EXPECT_EQ(MergeTemplates(t, t, t, out, &length, nullptr), kAlgoNoContext);
  // The same missing context gives a different code here than through MergeTemplates above, so
  // callers of the two functions cannot share one check.
  EXPECT_EQ(MergeThree(3, t, t, t, out, &length, nullptr), kAlgoMatchNoContext);
  EXPECT_EQ(MergeThree(2, t, t, t, out, &length, context_.get()), kAlgoBadTemplateCount);
  EXPECT_EQ(MergeThree(3, t, {}, t, out, &length, context_.get()), kAlgoMissingArgument);
  EXPECT_EQ(MergeThree(3, t, t, t, {}, &length, context_.get()), kAlgoMissingArgument);
  EXPECT_EQ(MergeThree(3, t, t, t, out, nullptr, context_.get()), kAlgoMissingArgument);
}

// Directions wrap at 240, so values are averaged across zero where that way is shorter: 235, 5 and
// 10 become 235, 245 and 250, whose mean of 243 is 3. Halves do not all go the same way: 0 and 119
// give 59, while 239 and 0 give 0. Exactly opposite directions have two possible means, and 0 with
// 120 must give 180, not 60.
TEST(MeanDirectionTest, TakesTheShortWayRound) {
  struct Case {
    std::vector<int32_t> directions;
    int32_t expected;
  };
  const Case cases[] = {
      {{10, 20}, 15}, {{200, 230}, 215}, {{230, 10}, 0},  {{235, 5, 10}, 3},  {{230, 2}, 236},
      {{239, 0}, 0},  {{0, 119}, 59},    {{0, 120}, 180}, {{10, 11, 13}, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MeanDirection(c.directions.data(), static_cast<int32_t>(c.directions.size())), c.expected)
        << c.directions[0] << "," << c.directions[1];
  }
}

PairList Pairs(std::initializer_list<std::pair<int, int>> pairs) {
  PairList list;
  for (auto [a, b] : pairs) AppendPair(list, a, b);
  return list;
}

std::vector<std::pair<int, int>> Entries(const PairList& list) {
  std::vector<std::pair<int, int>> out;
  for (int32_t i = 0; i < list.count; ++i) out.emplace_back(list.first[i], list.second[i]);
  return out;
}

TEST(CorrespondencesTest, SplitsOffEveryConnectedAmbiguousPair) {
  // (1,2) and (3,2) share a second minutia; (3,9) then shares the first
  // minutia 3 with a moved pair; (4,5) and (6,7) are unambiguous.
  PairList list = Pairs({{1, 2}, {4, 5}, {3, 2}, {6, 7}, {3, 9}});
  PairList ambiguous;
  // The return value tells whether anything was moved. The unambiguous pairs keep their order in
  // the list, while the moved ones are sorted before comparing because their order is not part of
  // the check.
  EXPECT_TRUE(SplitAmbiguousPairs(list, ambiguous));
  EXPECT_EQ(Entries(list), (std::vector<std::pair<int, int>>{{4, 5}, {6, 7}}));
  auto moved = Entries(ambiguous);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{1, 2}, {3, 2}, {3, 9}}));
  PairList clean = Pairs({{1, 1}, {2, 2}});
  EXPECT_FALSE(SplitAmbiguousPairs(clean, ambiguous));
}

// The backward list holds its pairs the other way round, so (13,3) there means (3,13) in the
// forward list. After the call the forward list is the mirror of the backward one, entry by entry,
// and the clashes are reported in forward order.
TEST(CorrespondencesTest, UnitesTheTwoDirectionsOfATemplatePair) {
  PairList forward = Pairs({{0, 10}, {1, 11}, {2, 12}});
  PairList backward = Pairs({{10, 0}, {13, 3}, {12, 4}});
  PairList ambiguous_forward, scratch;
  UniteCorrespondences(forward, backward, ambiguous_forward, scratch);
  // (1,11) joins from the forward list; (2,12) and (12,4) clash on 12.
  EXPECT_EQ(Entries(backward), (std::vector<std::pair<int, int>>{{10, 0}, {13, 3}, {11, 1}}));
  EXPECT_EQ(Entries(forward), (std::vector<std::pair<int, int>>{{0, 10}, {3, 13}, {1, 11}}));
  auto moved = Entries(ambiguous_forward);
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{2, 12}, {4, 12}}));
  EXPECT_EQ(scratch.count, 2);
}

TEST(CorrespondencesTest, ListsStopAt128Entries) {
  PairList list;
  // The modulo keeps the minutia indices within 0..127 while the number of appends goes past the
  // capacity.
  for (int32_t i = 0; i < 130; ++i) AppendPair(list, i % 128, i % 128);
  EXPECT_EQ(list.count, kMaxCorrespondences);
  RemovePair(list, 0);
  // RemovePair takes a position in the list, not a minutia index. Position 500 is outside the list
  // and must change nothing, so the count drops by one in total.
  RemovePair(list, 500);
  EXPECT_EQ(list.count, 127);
  EXPECT_EQ(list.first[0], 1);
  // Removing the first entry moves the rest down by one, so the pair (127,127) is now at 126, and
  // the pair (0,0) can no longer be found.
  EXPECT_EQ(FindPair(list, 127, PairSide::kSecond), 126);
  EXPECT_EQ(FindPair(list, 0, PairSide::kFirst), -1);
}

TEST(SortMinutiaeByYTest, OrdersByYKeepingEachMinutiaWhole) {
  ParsedFeatures f;
  const int32_t ys[] = {30, 10, 20, 10};
  for (int32_t i = 0; i < 4; ++i) {
    // Each field encodes the original index, so a field left behind by the sort is noticed. The
    // two minutiae with y = 10 must keep their order, 1 before 3.
    f.minutiaX[i] = i, f.minutiaY[i] = ys[i], f.minutiaDirection[i] = 100 + i, f.minutiaExtra[i] = 50 + i;
  }
  f.minutiaCount = 4;
  SortMinutiaeByY(f);
  EXPECT_EQ(std::vector<int32_t>(f.minutiaY, f.minutiaY + 4), (std::vector<int32_t>{10, 10, 20, 30}));
  EXPECT_EQ(std::vector<int32_t>(f.minutiaX, f.minutiaX + 4), (std::vector<int32_t>{1, 3, 2, 0}));
  EXPECT_EQ(f.minutiaDirection[1], 103);
  EXPECT_EQ(f.minutiaExtra[3], 50);
}

}  // namespace
}  // namespace qz::fpalgo
