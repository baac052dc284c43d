/*
 * Sums match weights group by group, where matches belong together through shared records.
 * GroupedRawSum first tries ComponentSum, a union-find pass that gives the answer when no
 * component exceeds the member limit. Otherwise the order of taking matters, and it replays the
 * sweeps with a heap of candidates over two RecordLists, one per side. Both paths use the same
 * GroupScratch, so each resets the arrays it needs before use. Positions here are indices into
 * `staying`, not into `matches`.
 */
#include "fpscan/algo/match_groups.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

namespace qz::fpalgo {

// A counting sort by record. With two matches for record 0 and one for record 1, start_ becomes
// {0, 3, 5}: slots 0 and 1 plus sentinel 2, then slot 3 plus sentinel 4. Record indices must lie
// in 0..records - 1, as they are used unchecked.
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
  // The sentinels keep this -1, which is what NextUnused returns for a list with nothing left.
  entries_.assign(n + static_cast<size_t>(records), -1);
  slot_of_.resize(n);
  fill_.assign(start_.begin(), start_.end() - 1);
  // Going through the matches in ascending order leaves each record's list sorted, as the binary
  // search in NextUnused requires.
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
  // The sentinel is left out of the search because its -1 would break the sorted order. If no
  // entry reaches `position`, the search ends on the sentinel's slot, which is its own root.
  const auto end = entries_.begin() + (start_[record + 1] - 1);
  const int32_t slot = Find(static_cast<int32_t>(std::lower_bound(begin, end, position) - entries_.begin()));
  return entries_[slot];
}

// A slot that is its own root is unused; MarkUsed links a slot to the next one, so the root is the
// first unused slot from here on. The second loop points the slots passed straight at the root,
// which keeps later walks short.
int32_t RecordLists::Find(int32_t slot) {
  int32_t root = slot;
  while (next_[root] != root) root = next_[root];
  while (next_[slot] != root) slot = std::exchange(next_[slot], root);
  return root;
}

namespace {

int32_t Root(std::vector<int32_t>& parent, int32_t i) {
  int32_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) i = std::exchange(parent[i], root);
  return root;
}

// Groups that never reach 255 members are the connected components of the
// matches, whatever order the sweeps take them in: the sum from the
// components, or nullopt when one of them is larger than a group may be.
std::optional<int64_t> ComponentSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying,
                                    int32_t first_record_count, int32_t second_record_count, GroupScratch& g) {
  const int32_t n = static_cast<int32_t>(staying.size());
  auto entry = [&](int32_t i) -> const MatchEntry& { return matches[staying[i]]; };
  g.lastWithFirst.assign(static_cast<size_t>(first_record_count), -1);
  g.lastWithSecond.assign(static_cast<size_t>(second_record_count), -1);
  g.bestFirst.assign(static_cast<size_t>(first_record_count), 0);
  g.bestSecond.assign(static_cast<size_t>(second_record_count), 0);
  g.parent.resize(static_cast<size_t>(n));
  for (auto* list : {&g.size, &g.largest, &g.firstCount, &g.secondCount, &g.firstSum, &g.secondSum}) {
    list->assign(static_cast<size_t>(n), 0);
  }
  for (int32_t i = 0; i < n; ++i) g.parent[i] = i;
  // Each match joins the last earlier one with its first record and the last
  // with its second.
  auto link = [&](int32_t& last, int32_t i) {
    if (last >= 0) g.parent[Root(g.parent, last)] = Root(g.parent, i);
    last = i;
  };
  bool fits = true;
  for (int32_t i = 0; i < n; ++i) {
    const MatchEntry& e = entry(i);
    link(g.lastWithFirst[e.firstRecord], i);
    link(g.lastWithSecond[e.secondRecord], i);
    // The maximum over all matches of a record is also its maximum within the component, since
    // matches sharing a record are always linked together.
    g.bestFirst[e.firstRecord] = std::max(g.bestFirst[e.firstRecord], e.weight);
    g.bestSecond[e.secondRecord] = std::max(g.bestSecond[e.secondRecord], e.weight);
  }
  for (int32_t i = 0; i < n; ++i) {
    const MatchEntry& e = entry(i);
    const int32_t root = Root(g.parent, i);
    // Once a component is too large the sizes stop being counted, which does no harm because the
    // whole result is then dropped.
    fits = fits && ++g.size[root] <= kMaxGroupMembers;
    g.largest[root] = std::max(g.largest[root], e.weight);
    // Every record lies in one component; it is counted at its last match.
    if (g.lastWithFirst[e.firstRecord] == i) {
      ++g.firstCount[root];
      g.firstSum[root] += g.bestFirst[e.firstRecord];
    }
    if (g.lastWithSecond[e.secondRecord] == i) {
      ++g.secondCount[root];
      g.secondSum[root] += g.bestSecond[e.secondRecord];
    }
  }
  if (!fits) return std::nullopt;
  int64_t sum = 0;
  for (int32_t root = 0; root < n; ++root) {
    if (g.parent[root] != root) continue;
    if (g.size[root] < 4) {
      sum += g.largest[root];
    } else {
      // One first record matched to four second records with weights 3, 5, 7 and 9 has one
      // distinct record against four, so it adds 9, not 24.
      sum += g.firstCount[root] <= g.secondCount[root] ? g.firstSum[root] : g.secondSum[root];
    }
  }
  return sum;
}

}  // namespace

int64_t GroupedRawSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying, int32_t first_record_count,
                      int32_t second_record_count, GroupScratch& g) {
  if (const std::optional<int64_t> sum = ComponentSum(matches, staying, first_record_count, second_record_count, g)) {
    return *sum;
  }
  using Candidate = GroupScratch::Candidate;
  const int32_t n = static_cast<int32_t>(staying.size());
  g.byFirst.Build(matches, staying, first_record_count, true);
  g.bySecond.Build(matches, staying, second_record_count, false);
  g.used.assign(static_cast<size_t>(n), 0);
  g.inGroupFirst.assign(static_cast<size_t>(first_record_count), 0);
  g.inGroupSecond.assign(static_cast<size_t>(second_record_count), 0);
  // ComponentSum left whole-list maxima here; the sweeps need maxima of the current group alone,
  // starting from 0.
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
        // A record that joins in mid-sweep offers only matches after the current position; its
        // earlier ones wait for the next sweep.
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
        // An empty heap ends a sweep. If it took something, records may have joined whose earlier
        // matches were passed over, so all the group's records are offered again from position 0.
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
      // A candidate may be out of date, because its match was taken through the record on the
      // other side. It is looked up again and, if it has moved on, goes back into the heap, as
      // another record's match may now come first.
      const int32_t next = next_unused(top.record, top.firstSide, position);
      if (next < 0) continue;
      if (next != top.position) {
        push_candidate({next, top.record, top.firstSide});
        continue;
      }
      take(next);
      // The position pushed is the one just taken; the lookup after the next pop moves it on to
      // the record's following unused match.
      push_candidate({next, top.record, top.firstSide});
    }

    if (members < 4) {
      sum += largest;
    } else {
      const bool first_side = g.groupFirst.size() <= g.groupSecond.size();
      for (int32_t r : first_side ? g.groupFirst : g.groupSecond) sum += first_side ? g.bestFirst[r] : g.bestSecond[r];
    }
    // Only the records this group touched are cleared, so the cost follows the group's size. A
    // record can return in a later group: a component of 300 matches fills one group with 255 and
    // leaves 45 to seed others.
    for (int32_t r : g.groupFirst) g.inGroupFirst[r] = 0, g.bestFirst[r] = 0;
    for (int32_t r : g.groupSecond) g.inGroupSecond[r] = 0, g.bestSecond[r] = 0;
  }
  return sum;
}

}  // namespace qz::fpalgo
