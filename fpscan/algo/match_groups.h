// Scores consistent matches by connected groups, so that one minutia pair
// cannot be counted many times. Runs in time close to linear in the number of
// matches, however the matches are connected.
#ifndef QZ_FPSCAN_ALGO_MATCH_GROUPS_H_
#define QZ_FPSCAN_ALGO_MATCH_GROUPS_H_

#include <cstdint>
#include <span>

#include "fpscan/algo/match_workspace.h"

namespace qz::fpalgo {

inline constexpr int32_t kMaxGroupMembers = 255;

// `staying` lists indices into `matches`, in list order. Groups form in that
// order: each match not yet used starts one, which grows by repeated sweeps
// over the unused matches in list order, taking any that shares its first or
// its second record with a member, until a sweep takes nothing or the group
// has 255 members. A group of fewer than 4 contributes its largest weight;
// a larger one, on the side (first records when equal) with fewer distinct
// records, the largest weight of each record. Returns the sum.
int64_t GroupedRawSum(std::span<const MatchEntry> matches, std::span<const int32_t> staying,
                      int32_t first_record_count, int32_t second_record_count);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MATCH_GROUPS_H_
