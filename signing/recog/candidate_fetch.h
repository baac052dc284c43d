// The candidate fetch: turns the mode-1 output record or the line result
// into a `CandidateList` (UTF-16 strings each ended by a zero unit, the list
// ended by one more).
#ifndef QZ_SIGNING_RECOG_CANDIDATE_FETCH_H_
#define QZ_SIGNING_RECOG_CANDIDATE_FETCH_H_

#include <cstdint>

namespace qz::recog {

// Folds a full-width ASCII form (U+FF01..U+FF5E) and the full-width yen and
// pound signs to their plain forms; every other unit stays.
char16_t FoldFullWidth(char16_t unit);

// The staging step: writes the first min(count, results) line results as a
// `CandidateList` at `output` and answers how many strings it wrote; with a
// null output answers the bytes the list needs.
int32_t StageLineCandidates(const uint8_t* line_area, int32_t count, char16_t* output);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_CANDIDATE_FETCH_H_
