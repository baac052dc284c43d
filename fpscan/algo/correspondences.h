// Lists of minutia correspondences between two templates, as the template
// merge uses them: at most 128 (first, second) index pairs, and the steps that
// unite the two directed lists of a template pair and set ambiguous ones apart.
#ifndef QZ_FPSCAN_ALGO_CORRESPONDENCES_H_
#define QZ_FPSCAN_ALGO_CORRESPONDENCES_H_

#include <cstdint>

namespace qz::fpalgo {

inline constexpr int32_t kMaxCorrespondences = 128;

struct PairList {
  int32_t count = 0;
  int16_t first[kMaxCorrespondences] = {};
  int16_t second[kMaxCorrespondences] = {};
};

enum class PairSide { kFirst, kSecond };

// Appends (first, second) unless the list is full; returns whether it did.
bool AppendPair(PairList& list, int32_t first, int32_t second);
// Removes entry `index`, keeping the order of the rest.
void RemovePair(PairList& list, int32_t index);
// The first entry whose minutia on `side` is `minutia`, or -1.
int32_t FindPair(const PairList& list, int32_t minutia, PairSide side);
// Moves entry `index` of `from` to the end of `to` (dropped if `to` is full).
void MovePair(PairList& from, int32_t index, PairList& to);
// The list with every pair's roles swapped.
PairList ReversedPairs(const PairList& list);

// Moves every correspondence of `list` that shares a minutia (first with
// first, or second with second) with another, directly or through further
// shared minutiae, into `ambiguous`. Returns whether any moved.
bool SplitAmbiguousPairs(PairList& list, PairList& ambiguous);

// Unites the lists of the directed matches a->b (`forward`) and b->a
// (`backward`): afterwards both hold the same unambiguous correspondences,
// each in its own roles, `scratch` the ambiguous ones in b->a roles and
// `ambiguous_forward` the same in a->b roles.
void UniteCorrespondences(PairList& forward, PairList& backward, PairList& ambiguous_forward, PairList& scratch);

// The mean of 2 or 3 directions (0..239) that takes the short way round.
int32_t MeanDirection(const int32_t* directions, int32_t count);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_CORRESPONDENCES_H_
