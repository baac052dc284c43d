// `HmmRescoring`: after the template classifier, blends each candidate's
// template distance with the HMM verifier's score of its code, reorders the
// candidates by the blended distance and keeps a few codes on top. Works in
// the caller's work area; allocates nothing. The block must have passed
// `ValidateHmmBlock` and the exclusion table `ValidateHmmExclusions`.
#ifndef QZ_SIGNING_RECOG_HMM_RESCORING_H_
#define QZ_SIGNING_RECOG_HMM_RESCORING_H_

#include <cstddef>
#include <cstdint>

#include "signing/recog/hmm_observations.h"

namespace qz::recog {

inline constexpr int32_t kHmmRescoredCandidates = 32;
inline constexpr int32_t kHmmTracePoints = 2048;

// What the stage keeps in the work area.
struct HmmRescoringArea {
  int16_t trace[2 * kHmmTracePoints];
  uint32_t codes[kHmmRescoredCandidates];
  int64_t distances[kHmmRescoredCandidates];
  uint32_t marks[kHmmRescoredCandidates];
  int32_t origins[kHmmRescoredCandidates];
  uint32_t lookup_codes[kHmmRescoredCandidates];
  uint32_t scores[2 * kHmmRescoredCandidates];    // scratch A: codes, then values
  uint32_t verified[2 * kHmmRescoredCandidates];  // scratch B
  HmmWorkspace workspace;
};

// Bytes of work area the stage needs, alignment slack included.
inline constexpr size_t kHmmRescoringWorkBytes = sizeof(HmmRescoringArea) + alignof(HmmRescoringArea);

// Copies the trace (int16 pairs; (-1, 0) ends a stroke, (-1, -1) or `pairs`
// pairs end it) into `copy` (room for 2,048 pairs), fitted into 0..253 when
// it reaches beyond, ending in a stroke end and (-1, -1). Returns the pairs
// written including the end marker; 0 for a trace without points.
int32_t PrepareHmmTrace(int16_t* copy, const int16_t* trace, int32_t pairs);

// True for the codes the HMM models cover.
bool IsHmmEligible(uint32_t code);

// The code whose model scores `code`.
uint32_t HmmLookupCode(uint32_t code);

// Rewrites the first min(n, 32) `candidates` (code in the low 16 bits,
// distance in the high 16) and their `marks` (template index in bits 0 to
// 27) in the new order, distances capped at 0..65,535. `exclusions` (may be
// null) lists template ranges the HMM does not score; `weight` is the
// template distance's share of 256 in the blend (0: 220). False, with
// nothing changed, when the work area is smaller than
// `kHmmRescoringWorkBytes`.
bool HmmRescoring(const int16_t* trace, int32_t pairs, uint8_t* work, size_t work_size, uint32_t* candidates,
                  uint32_t* marks, int32_t n, const uint8_t* exclusions, const uint8_t* block, int32_t weight);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_HMM_RESCORING_H_
