// The minutia-pair matcher: pairs of the two templates that agree on length
// and relative angles vote for a rotation, the turned pairs vote for a
// translation, and the pairs whose minutiae then coincide are scored by
// groups. Scores run from 0 (no match) to a little over 2000.
#ifndef QZ_FPSCAN_ALGO_MATCHER_H_
#define QZ_FPSCAN_ALGO_MATCHER_H_

#include <cstdint>
#include <span>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/match_workspace.h"

namespace qz::fpalgo {

inline constexpr int32_t kMatchResultShortSize = 20;
inline constexpr int32_t kMatchResultFullSize = 536;
inline constexpr int32_t kMaxMatchedPairs = 128;

// Caller-supplied result. `size` (20 or 536) says how much of it is used: the
// pair lists are filled only for 536.
struct MatchResult {
  int32_t size = kMatchResultFullSize;
  int32_t score = 0;
  int32_t rotation = 0;  // of the second template, 0..239
  int32_t dx = 0;        // translation after rotation
  int32_t dy = 0;
  int32_t pairCount = 0;
  int16_t firstIndex[kMaxMatchedPairs] = {};
  int16_t secondIndex[kMaxMatchedPairs] = {};
};
static_assert(sizeof(MatchResult) == kMatchResultFullSize);

// The score of two packed templates: -2 without a context, -401 when the
// matcher did not run.
int32_t MatchTemplates(std::span<const uint8_t> template1, std::span<const uint8_t> template2, AlgoContext* context);

// 153 on success (the result, when given, holds the score); -3 no context; -4
// a template missing (null data); -2 no workspace; -5 a result whose size is
// neither 20 nor 536. Scores between rematchLow and rematchHigh are averaged
// with the pass that swaps the templates' roles.
int32_t MatchFeatures(std::span<const uint8_t> template1, std::span<const uint8_t> template2, MatchResult* result,
                      AlgoContext* context);

// One pass with `first` as the first template and `second` as the second
// (each prepared for its role now unless it was before); leaves the second's
// minutiae turned and shifted onto the first in `workspace.aligned`. Returns
// the score, or 0 when an intermediate score falls below `reject_level` (the
// result's score then holds that intermediate score).
int32_t MatchCore(PreparedTemplate& first, PreparedTemplate& second, int32_t reject_level, MatchResult* result,
                  const AlgoContext& context, MatchWorkspace& workspace);

// Allows rotations of less than rotationWindow either way.
void SetRotationMask(const AlgoContext& context, MatchWorkspace& workspace);

// The score of a raw similarity sum over a first template with
// `first_record_count` records.
int32_t ScoreFromRawSum(int64_t raw_sum, int32_t first_record_count, const AlgoContext& context);

// The rotation of the (smoothed) histogram's masked peak, 0..239.
int32_t BestRotation(std::span<int32_t, kFullTurn> histogram, std::span<const uint8_t, kFullTurn> mask);

// Turns every minutia by `rotation` about (centre_x, centre_y).
void RotateMinutiae(MatchMinutiae& minutiae, int32_t centre_x, int32_t centre_y, int32_t rotation);

// The shift that the translation histogram's peak gives (the histogram is
// smoothed in place, using `scratch`).
int32_t BestTranslation(TranslationVotes& votes, std::span<int32_t> scratch);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MATCHER_H_
