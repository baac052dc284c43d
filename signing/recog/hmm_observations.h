// Observation sequence of the HMM verifier: the character's strokes are
// joined into one path, normalised, resampled into frames of equal path
// length, and each inner frame becomes one observation of the features the
// block selects, either as symbols of the block's codebooks or as raw
// numbers. Everything works in the fixed buffers of `HmmWorkspace`.
#ifndef QZ_SIGNING_RECOG_HMM_OBSERVATIONS_H_
#define QZ_SIGNING_RECOG_HMM_OBSERVATIONS_H_

#include <cstdint>

#include "signing/recog/hmm_block.h"

namespace qz::recog {

inline constexpr int32_t kHmmMaxPoints = 1020;
inline constexpr int32_t kHmmMaxStrokes = 64;

struct HmmPoint {
  int16_t x;
  int16_t y;
};

// The verifier's working memory; it lives in the caller's work area.
struct HmmWorkspace {
  uint8_t observations[kHmmObservationArrayBytes];
  HmmPoint points[kHmmMaxPoints];
  HmmPoint frames[kHmmMaxFrames];
  int16_t frame_first[kHmmMaxFrames];  // source points of each frame
  int16_t frame_second[kHmmMaxFrames];
  int16_t stroke_points[kHmmMaxStrokes];
  int16_t stroke_first[kHmmMaxStrokes];
  int16_t stroke_last[kHmmMaxStrokes];
  int32_t stroke_count;
  int32_t point_count;
  const uint8_t* block;
  uint32_t features;
  uint32_t observation_bytes;
  bool raw;
  int32_t observation_count;  // T
  int32_t frame_count;        // F
  int32_t mean_frame_step;
  int32_t largest_symbol;  // largest first byte of an observation
  // Alignment state: the emission row, stay and exit cost of each state,
  // and the two cost rows.
  const uint8_t* state_rows[kHmmMaxStates];
  uint32_t state_row_lengths[kHmmMaxStates];
  uint8_t state_stay[kHmmMaxStates];
  uint8_t state_exit[kHmmMaxStates];
  int32_t cost_rows[2][kHmmMaxFrames];
};

// Fills the workspace's observations from `trace` (int16 pairs, (-1, 0)
// ending a stroke, (-1, -1) or `pairs` pairs ending the trace; coordinates
// 0..253) for the block already stored in `workspace->block`, whose
// `features` and `observation_bytes` are set. Leaves T = 0 when the trace
// gives no frames.
void ExtractObservations(HmmWorkspace* workspace, const int16_t* trace, int32_t pairs);

// The strokes of `trace` copied into the point buffer (steps 1 and 2 of the
// extraction: copy, then join with evenly spaced pen-up points).
void CopyStrokes(HmmWorkspace* workspace, const int16_t* trace, int32_t pairs);
void JoinStrokes(HmmWorkspace* workspace);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_HMM_OBSERVATIONS_H_
