#include "fpscan/algo/match_groups.h"

#include <algorithm>
#include <utility>

namespace qz::fpalgo {

void RecordLists::Build(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t records,
                        bool first_side) {
  const size_t n = staying.size();
  auto record_of = [&](size_t i) {
    const MatchEntry& e = matches[staying[i]];
    return first_side ? e.firstRecord : e.secondRecord;
  };
  start_.assign(static_cast<size_t>(records) + 1, 0);
  for (size_t i = 0; i < n; ++i) ++start_[record_of(i) + 1];
  // Each list gets one extra slot, a sentinel that is never used.
  for (size_t r = 1; r < start_.size(); ++r) start_[r] += start_[r - 1] + 1;
  entries_.assign(n + static_cast<size_t>(records), -1);
  slot_of_.resize(n);
  fill_.assign(start_.begin(), start_.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t r = record_of(i);
    slot_of_[i] = fill_[r];
    entries_[fill_[r]++] = static_cast<int32_t>(i);
  }
  next_.resize(entries_.size());
  for (size_t s = 0; s < next_.size(); ++s) next_[s] = static_cast<int32_t>(s);
}

int32_t RecordLists::NextUnused(int32_t record, int32_t position) {
  const auto begin = entries_.begin() + start_[record];
  const auto end = entries_.begin() + (start_[record + 1] - 1);
  const int32_t slot = Find(static_cast<int32_t>(std::lower_bound(begin, end, position) - entries_.begin()));
  return entries_[slot];
}

int32_t RecordLists::Find(int32_t slot) {
  int32_t root = slot;
  while (next_[root] != root) root = next_[root];
  while (next_[slot] != root) slot = std::exchange(next_[slot], root);
  return root;
}

int64_t GroupedRawSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t first_record_count,
                      int32_t second_record_count, GroupScratch& g) {
  using Candidate = GroupScratch::Candidate;
  const int32_t n = static_cast<int32_t>(staying.size());
  g.byFirst.Build(matches, staying, first_record_count, true);
  g.bySecond.Build(matches, staying, second_record_count, false);
  g.used.assign(static_cast<size_t>(n), 0);
  g.inGroupFirst.assign(static_cast<size_t>(first_record_count), 0);
  g.inGroupSecond.assign(static_cast<size_t>(second_record_count), 0);
  g.bestFirst.assign(static_cast<size_t>(first_record_count), 0);
  g.bestSecond.assign(static_cast<size_t>(second_record_count), 0);
  // A min-heap on list position.
  const auto later = [](const Candidate& x, const Candidate& y) { return x.position > y.position; };
  auto push_candidate = [&](const Candidate& c) {
    g.heap.push_back(c);
    std::push_heap(g.heap.begin(), g.heap.end(), later);
  };

  auto entry = [&](int32_t i) -> const MatchEntry& { return matches[staying[i]]; };
  auto next_unused = [&](int32_t record, bool first_side, int32_t position) {
    return first_side ? g.byFirst.NextUnused(record, position) : g.bySecond.NextUnused(record, position);
  };
  auto push = [&](int32_t record, bool first_side, int32_t position) {
    const int32_t next = next_unused(record, first_side, position);
    if (next >= 0) push_candidate({next, record, first_side});
  };

  int64_t sum = 0;
  int32_t seed = 0;
  while (true) {
    while (seed < n && g.used[seed]) ++seed;
    if (seed >= n) break;
    g.groupFirst.clear();
    g.groupSecond.clear();
    g.heap.clear();
    int32_t members = 0, largest = 0;
    int32_t position = 0, taken_this_sweep = 0;
    auto take = [&](int32_t i) {
      g.used[i] = 1;
      g.byFirst.MarkUsed(i);
      g.bySecond.MarkUsed(i);
      ++members;
      ++taken_this_sweep;
      position = i + 1;
      const MatchEntry& e = entry(i);
      largest = std::max(largest, e.weight);
      if (!g.inGroupFirst[e.firstRecord]) {
        g.inGroupFirst[e.firstRecord] = 1;
        g.groupFirst.push_back(e.firstRecord);
        push(e.firstRecord, true, position);
      }
      g.bestFirst[e.firstRecord] = std::max(g.bestFirst[e.firstRecord], e.weight);
      if (!g.inGroupSecond[e.secondRecord]) {
        g.inGroupSecond[e.secondRecord] = 1;
        g.groupSecond.push_back(e.secondRecord);
        push(e.secondRecord, false, position);
      }
      g.bestSecond[e.secondRecord] = std::max(g.bestSecond[e.secondRecord], e.weight);
    };

    take(seed);
    // The seed's sweep started at list position 0: matches before the seed
    // are all used, so the first sweep goes on from the seed.
    while (members < kMaxGroupMembers) {
      if (g.heap.empty()) {
        if (taken_this_sweep == 0) break;
        taken_this_sweep = 0;
        position = 0;
        for (int32_t r : g.groupFirst) push(r, true, 0);
        for (int32_t r : g.groupSecond) push(r, false, 0);
        continue;
      }
      const Candidate top = g.heap.front();
      std::pop_heap(g.heap.begin(), g.heap.end(), later);
      g.heap.pop_back();
      const int32_t next = next_unused(top.record, top.firstSide, position);
      if (next < 0) continue;
      if (next != top.position) {
        push_candidate({next, top.record, top.firstSide});
        continue;
      }
      take(next);
      push_candidate({next, top.record, top.firstSide});
    }

    if (members < 4) {
      sum += largest;
    } else {
      const bool first_side = g.groupFirst.size() <= g.groupSecond.size();
      for (int32_t r : first_side ? g.groupFirst : g.groupSecond) sum += first_side ? g.bestFirst[r] : g.bestSecond[r];
    }
    for (int32_t r : g.groupFirst) g.inGroupFirst[r] = 0, g.bestFirst[r] = 0;
    for (int32_t r : g.groupSecond) g.inGroupSecond[r] = 0, g.bestSecond[r] = 0;
  }
  return sum;
}

}  // namespace qz::fpalgo
