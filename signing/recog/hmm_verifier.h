// `HmmVerifier`: a second, independent score for each candidate code of a
// character. The trace becomes a sequence of observation symbols that is
// aligned with the left-to-right state models the `HmmBlock` holds for the
// code; smaller scores are better. Needs a block that passed
// `ValidateHmmBlock`; allocates nothing.
#ifndef QZ_SIGNING_RECOG_HMM_VERIFIER_H_
#define QZ_SIGNING_RECOG_HMM_VERIFIER_H_

#include <cstdint>

#include "signing/recog/hmm_observations.h"

namespace qz::recog {

inline constexpr uint32_t kHmmUnscoredCode = 0xFFFFFFFFu;
inline constexpr int32_t kHmmNoScore = 65535;
inline constexpr int32_t kHmmBestCap = 65534;
inline constexpr int32_t kHmmDefaultScore = 30000;

// Writes a score for each of `codes[0 .. count-1]` into codes[count + j]
// (as int32 bits). Codes of 0xFFFFFFFF are not looked up and get a score
// from their scored neighbours. `trace` is int16 pairs with coordinates in
// 0..253, ended by (-1, -1) or after `pairs` pairs. With no workspace, no
// trace, no count, a block without the tag or without models, or a trace
// that gives no observations the score slots keep what they held.
void HmmVerifier(HmmWorkspace* workspace, const int16_t* trace, int32_t pairs, uint32_t* codes, int32_t count,
                 const uint8_t* block);

// Number of runs of nearby directions among the first bytes of the
// workspace's observations (at least 1).
int32_t CountDirectionRuns(const HmmWorkspace& workspace);

// Alignment cost of the workspace's observations with the variant at
// `variant`, or 65,535 when the variant cannot be aligned.
int32_t AlignVariant(HmmWorkspace* workspace, const uint8_t* variant);

// Score of one code (65,535 when the block holds no usable model for it).
int32_t ScoreCodeByHmm(HmmWorkspace* workspace, uint32_t code, int32_t runs);

// Gives each 0xFFFFFFFF code a score from the scored codes around it.
void FillMissingScores(uint32_t* codes, int32_t count);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_HMM_VERIFIER_H_
