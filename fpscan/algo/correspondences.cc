/*
 * Keeps minutia pairs in fixed arrays whose first `count` entries are valid, and reconciles the
 * two directed lists of a template pair. UniteCorrespondences gathers everything in the backward
 * list, lets SplitAmbiguousPairs take out the conflicting pairs, and derives both forward lists by
 * swapping roles. Removal closes the gap at once, so loops that remove an entry must look at the
 * same index again.
 */
#include "fpscan/algo/correspondences.h"

#include <algorithm>
#include <cstring>

#include "fpscan/algo/fixed_point.h"

namespace qz::fpalgo {
namespace {

// Compares like with like only: first and second index different templates, so equal numbers
// across the roles mean nothing.
bool SharesMinutia(const PairList& a, int32_t i, const PairList& b, int32_t j) {
  return a.first[i] == b.first[j] || a.second[i] == b.second[j];
}

}  // namespace

bool AppendPair(PairList& list, int32_t first, int32_t second) {
  if (list.count >= kMaxCorrespondences) return false;
  list.first[list.count] = static_cast<int16_t>(first);
  list.second[list.count] = static_cast<int16_t>(second);
  ++list.count;
  return true;
}

void RemovePair(PairList& list, int32_t index) {
  if (index < 0 || index >= list.count) return;
  const size_t tail = static_cast<size_t>(list.count - index - 1);
  std::memmove(&list.first[index], &list.first[index + 1], tail * sizeof(int16_t));
  std::memmove(&list.second[index], &list.second[index + 1], tail * sizeof(int16_t));
  --list.count;
}

int32_t FindPair(const PairList& list, int32_t minutia, PairSide side) {
  const int16_t* column = side == PairSide::kFirst ? list.first : list.second;
  for (int32_t i = 0; i < list.count; ++i) {
    if (column[i] == minutia) return i;
  }
  return -1;
}

// The entry is copied first, because removal shifts its successor into `index`, which must name an
// existing entry.
void MovePair(PairList& from, int32_t index, PairList& to) {
  AppendPair(to, from.first[index], from.second[index]);
  RemovePair(from, index);
}

PairList ReversedPairs(const PairList& list) {
  PairList reversed;
  reversed.count = list.count;
  std::copy(list.first, list.first + list.count, reversed.second);
  std::copy(list.second, list.second + list.count, reversed.first);
  return reversed;
}

// The first pass moves direct conflicts, the second whatever is linked to them. With (1,5), (2,6),
// (1,6), the pair (1,5) takes (1,6) out with it; (2,6) survives that pass but shares 6 with the
// moved (1,6) and follows.
bool SplitAmbiguousPairs(PairList& list, PairList& ambiguous) {
  PairList moved;
  for (int32_t j = 0; j < list.count;) {
    bool any = false;
    for (int32_t k = j + 1; k < list.count;) {
      if (SharesMinutia(list, j, list, k)) {
        AppendPair(moved, list.first[k], list.second[k]);
        RemovePair(list, k);
        any = true;
      } else {
        ++k;
      }
    }
    if (any) {
      AppendPair(moved, list.first[j], list.second[j]);
      RemovePair(list, j);
    } else {
      ++j;
    }
  }
  // Repeats until a full scan moves nothing, since a newly moved pair can link to an entry already
  // passed over.
  for (bool changed = moved.count > 0; changed;) {
    changed = false;
    for (int32_t i = 0; i < list.count;) {
      const bool connected = [&] {
        for (int32_t m = 0; m < moved.count; ++m) {
          if (SharesMinutia(list, i, moved, m)) return true;
        }
        return false;
      }();
      if (connected) {
        AppendPair(moved, list.first[i], list.second[i]);
        RemovePair(list, i);
        changed = true;
      } else {
        ++i;
      }
    }
  }
  for (int32_t m = 0; m < moved.count; ++m) AppendPair(ambiguous, moved.first[m], moved.second[m]);
  return moved.count > 0;
}

void UniteCorrespondences(PairList& forward, PairList& backward, PairList& ambiguous_forward, PairList& scratch) {
  // Matches found in both directions, such as (3,7) here and (7,3) in `backward`, are dropped from
  // one side. Otherwise the reversed copy would share both minutiae with its twin and be split off
  // as ambiguous.
  for (int32_t i = 0; i < forward.count;) {
    bool found = false;
    for (int32_t j = 0; j < backward.count && !found; ++j) {
      found = backward.first[j] == forward.second[i] && backward.second[j] == forward.first[i];
    }
    if (found) {
      RemovePair(forward, i);
    } else {
      ++i;
    }
  }
  for (int32_t i = 0; i < forward.count; ++i) AppendPair(backward, forward.second[i], forward.first[i]);
  scratch.count = 0;
  SplitAmbiguousPairs(backward, scratch);
  forward = ReversedPairs(backward);
  ambiguous_forward = ReversedPairs(scratch);
}

int32_t MeanDirection(const int32_t* directions, int32_t count) {
  if (count <= 0) return 0;
  const auto [low, high] = std::minmax_element(directions, directions + count);
  int32_t sum = 0;
  if (*high - *low < kHalfTurn) {
    for (int32_t i = 0; i < count; ++i) sum += directions[i];
    return sum / count;
  }
  // Directions from the half turn up count as negative, so the sum does not straddle the wrap: 220
  // and 10 become -20 and 10, mean -5, returned as 235.
  for (int32_t i = 0; i < count; ++i) sum += directions[i] >= kHalfTurn ? directions[i] - kFullTurn : directions[i];
  const int32_t mean = sum / count;
  return mean < 0 ? mean + kFullTurn : mean;
}

}  // namespace qz::fpalgo
