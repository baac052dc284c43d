#include "fpscan/algo/match_groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qz::fpalgo {
namespace {

// The grouping as plain repeated sweeps, quadratic but obviously faithful.
int64_t SweepingReference(const std::vector<MatchEntry>& matches) {
  const size_t n = matches.size();
  std::vector<bool> used(n, false);
  int64_t sum = 0;
  for (size_t seed = 0; seed < n; ++seed) {
    if (used[seed]) continue;
    std::vector<size_t> group = {seed};
    std::set<int32_t> firsts = {matches[seed].firstRecord}, seconds = {matches[seed].secondRecord};
    used[seed] = true;
    for (bool added = true; added && group.size() < kMaxGroupMembers;) {
      added = false;
      for (size_t i = 0; i < n && group.size() < kMaxGroupMembers; ++i) {
        if (used[i] || (!firsts.count(matches[i].firstRecord) && !seconds.count(matches[i].secondRecord))) continue;
        used[i] = true;
        group.push_back(i);
        firsts.insert(matches[i].firstRecord);
        seconds.insert(matches[i].secondRecord);
        added = true;
      }
    }
    if (group.size() < 4) {
      int32_t largest = 0;
      for (size_t i : group) largest = std::max(largest, matches[i].weight);
      sum += largest;
      continue;
    }
    const bool first_side = firsts.size() <= seconds.size();
    for (int32_t record : first_side ? firsts : seconds) {
      int32_t best = 0;
      for (size_t i : group) {
        if ((first_side ? matches[i].firstRecord : matches[i].secondRecord) == record) {
          best = std::max(best, matches[i].weight);
        }
      }
      sum += best;
    }
  }
  return sum;
}

// The grouping of every match, in `scratch` when given (a caller reuses it).
int64_t Grouped(const std::vector<MatchEntry>& matches, int32_t first_records, int32_t second_records,
                GroupScratch* scratch = nullptr) {
  std::vector<int32_t> staying(matches.size());
  for (size_t i = 0; i < staying.size(); ++i) staying[i] = static_cast<int32_t>(i);
  GroupScratch own;
  return GroupedRawSum(matches, staying, first_records, second_records, scratch != nullptr ? *scratch : own);
}

TEST(GroupedRawSumTest, SmallGroupsGiveTheirLargestWeight) {
  // Two groups: {0, 1} share first record 3; {2} alone.
  const std::vector<MatchEntry> matches = {{4, 0, 3}, {9, 1, 3}, {5, 2, 7}};
  EXPECT_EQ(Grouped(matches, 8, 3), 9 + 5);
}

TEST(GroupedRawSumTest, LargeGroupsCountEachRecordOfTheSmallerSideOnce) {
  // Five matches linked through second record 0: one first record each
  // (5 distinct) against 2 distinct second records, so the second side counts.
  const std::vector<MatchEntry> matches = {{3, 0, 0}, {7, 0, 1}, {2, 1, 1}, {4, 1, 2}, {6, 0, 3}};
  EXPECT_EQ(Grouped(matches, 4, 2), 7 + 4);
}

TEST(GroupedRawSumTest, GrowsAGroupThroughEitherRecord) {
  // Match 0 reaches match 2 through second record 5, and match 1 through
  // first record 1: one group of three, largest weight 3; match 3 alone.
  const std::vector<MatchEntry> matches = {{1, 5, 0}, {2, 6, 1}, {3, 5, 1}, {8, 7, 2}};
  EXPECT_EQ(Grouped(matches, 3, 8), 3 + 8);
}

TEST(GroupedRawSumTest, SplitsAComponentLargerThanAGroupAt255Members) {
  // 300 matches that all share first record 0: the first 255 form one group
  // (largest weight 5), the other 45 a second one (largest weight 7).
  std::vector<MatchEntry> matches;
  for (int32_t i = 0; i < 300; ++i) matches.push_back({i < 255 ? (i == 100 ? 5 : 1) : (i == 280 ? 7 : 2), i, 0});
  EXPECT_EQ(Grouped(matches, 1, 300), 5 + 7);
}

TEST(GroupedRawSumTest, AgreesWithRepeatedSweepsOnRandomLists) {
  std::mt19937 rng(8);
  GroupScratch scratch;  // one for every round, as a matcher workspace keeps it
  for (int round = 0; round < 200; ++round) {
    const int32_t first_records = 1 + static_cast<int32_t>(rng() % 40);
    const int32_t second_records = 1 + static_cast<int32_t>(rng() % 40);
    const size_t n = rng() % (round % 10 == 0 ? 900 : 60);
    std::vector<MatchEntry> matches(n);
    for (auto& m : matches) {
      m = {1 + static_cast<int32_t>(rng() % 12), static_cast<int32_t>(rng() % second_records),
           static_cast<int32_t>(rng() % first_records)};
    }
    // Lists come in runs of one first record, as the matcher makes them.
    if (round % 2 == 0) {
      std::stable_sort(matches.begin(), matches.end(),
                       [](const MatchEntry& a, const MatchEntry& b) { return a.firstRecord < b.firstRecord; });
    }
    ASSERT_EQ(Grouped(matches, first_records, second_records, &scratch), SweepingReference(matches))
        << "round " << round;
  }
}

TEST(GroupedRawSumTest, UsesOnlyTheStayingMatches) {
  const std::vector<MatchEntry> matches = {{4, 0, 0}, {12, 1, 1}, {6, 2, 2}};
  const std::vector<int32_t> staying = {0, 2};
  GroupScratch scratch;
  EXPECT_EQ(GroupedRawSum(matches, staying, 3, 3, scratch), 4 + 6);
}

}  // namespace
}  // namespace qz::fpalgo
