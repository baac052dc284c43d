#include "fpscan/algo/match_groups.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace qz::fpalgo {
namespace {

// The staying matches filed by record, each record's list in list order, with
// a "next unused position" forest over each list so used matches are skipped
// in near-constant time.
class RecordLists {
 public:
  RecordLists(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t records, bool first_side)
      : start_(static_cast<size_t>(records) + 1, 0) {
    const size_t n = staying.size();
    auto record_of = [&](size_t i) {
      const MatchEntry& e = matches[staying[i]];
      return first_side ? e.firstRecord : e.secondRecord;
    };
    for (size_t i = 0; i < n; ++i) ++start_[record_of(i) + 1];
    // Each list gets one extra slot, a sentinel that is never used.
    for (size_t r = 1; r < start_.size(); ++r) start_[r] += start_[r - 1] + 1;
    entries_.assign(n + static_cast<size_t>(records), -1);
    slot_of_.resize(n);
    std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
    for (size_t i = 0; i < n; ++i) {
      const int32_t r = record_of(i);
      slot_of_[i] = fill[r];
      entries_[fill[r]++] = static_cast<int32_t>(i);
    }
    next_.resize(entries_.size());
    for (size_t s = 0; s < next_.size(); ++s) next_[s] = static_cast<int32_t>(s);
  }

  // The first unused match of `record` at or after list position `position`,
  // or -1.
  int32_t NextUnused(int32_t record, int32_t position) {
    const auto begin = entries_.begin() + start_[record];
    const auto end = entries_.begin() + (start_[record + 1] - 1);
    const int32_t slot = Find(static_cast<int32_t>(std::lower_bound(begin, end, position) - entries_.begin()));
    return entries_[slot];
  }

  void MarkUsed(int32_t match) { next_[slot_of_[match]] = slot_of_[match] + 1; }

 private:
  int32_t Find(int32_t slot) {
    int32_t root = slot;
    while (next_[root] != root) root = next_[root];
    while (next_[slot] != root) slot = std::exchange(next_[slot], root);
    return root;
  }

  std::vector<int32_t> start_;
  std::vector<int32_t> entries_;
  std::vector<int32_t> slot_of_;
  std::vector<int32_t> next_;
};

struct Candidate {
  int32_t position;
  int32_t record;
  bool first_side;
  bool operator>(const Candidate& other) const { return position > other.position; }
};

}  // namespace

int64_t GroupedRawSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying,
                      int32_t first_record_count, int32_t second_record_count) {
  const int32_t n = static_cast<int32_t>(staying.size());
  RecordLists by_first(matches, staying, first_record_count, true);
  RecordLists by_second(matches, staying, second_record_count, false);
  std::vector<uint8_t> used(n, 0);
  std::vector<uint8_t> in_group_first(first_record_count, 0), in_group_second(second_record_count, 0);
  std::vector<int32_t> best_first(first_record_count, 0), best_second(second_record_count, 0);
  std::vector<int32_t> group_first, group_second;
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> heap;

  auto entry = [&](int32_t i) -> const MatchEntry& { return matches[staying[i]]; };
  auto next_unused = [&](int32_t record, bool first_side, int32_t position) {
    return first_side ? by_first.NextUnused(record, position) : by_second.NextUnused(record, position);
  };
  auto push = [&](int32_t record, bool first_side, int32_t position) {
    const int32_t next = next_unused(record, first_side, position);
    if (next >= 0) heap.push({next, record, first_side});
  };

  int64_t sum = 0;
  int32_t seed = 0;
  while (true) {
    while (seed < n && used[seed]) ++seed;
    if (seed >= n) break;
    group_first.clear();
    group_second.clear();
    heap = {};
    int32_t members = 0, largest = 0;
    int32_t position = 0, taken_this_sweep = 0;
    auto take = [&](int32_t i) {
      used[i] = 1;
      by_first.MarkUsed(i);
      by_second.MarkUsed(i);
      ++members;
      ++taken_this_sweep;
      position = i + 1;
      const MatchEntry& e = entry(i);
      largest = std::max(largest, e.weight);
      if (!in_group_first[e.firstRecord]) {
        in_group_first[e.firstRecord] = 1;
        group_first.push_back(e.firstRecord);
        push(e.firstRecord, true, position);
      }
      best_first[e.firstRecord] = std::max(best_first[e.firstRecord], e.weight);
      if (!in_group_second[e.secondRecord]) {
        in_group_second[e.secondRecord] = 1;
        group_second.push_back(e.secondRecord);
        push(e.secondRecord, false, position);
      }
      best_second[e.secondRecord] = std::max(best_second[e.secondRecord], e.weight);
    };

    take(seed);
    // The seed's sweep started at list position 0: matches before the seed
    // are all used, so the first sweep goes on from the seed.
    while (members < kMaxGroupMembers) {
      if (heap.empty()) {
        if (taken_this_sweep == 0) break;
        taken_this_sweep = 0;
        position = 0;
        for (int32_t r : group_first) push(r, true, 0);
        for (int32_t r : group_second) push(r, false, 0);
        continue;
      }
      const Candidate top = heap.top();
      heap.pop();
      const int32_t next = next_unused(top.record, top.first_side, position);
      if (next < 0) continue;
      if (next != top.position) {
        heap.push({next, top.record, top.first_side});
        continue;
      }
      take(next);
      heap.push({next, top.record, top.first_side});
    }

    if (members < 4) {
      sum += largest;
    } else {
      const bool first_side = group_first.size() <= group_second.size();
      for (int32_t r : first_side ? group_first : group_second) sum += first_side ? best_first[r] : best_second[r];
    }
    for (int32_t r : group_first) in_group_first[r] = 0, best_first[r] = 0;
    for (int32_t r : group_second) in_group_second[r] = 0, best_second[r] = 0;
  }
  return sum;
}

}  // namespace qz::fpalgo
