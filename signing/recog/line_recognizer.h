// The recogniser of the line modes (2 to 4). It keeps all its state, the
// `LineState`, in the line area of the caller's work memory, so that a caller
// that recognises a growing trace again and again continues the previous
// search: segments unchanged since the last call are not searched again.
// Its results, up to 10 `LineResult`s and their count, stay in the line area
// for the interface's candidate fetch.
#ifndef QZ_SIGNING_RECOG_LINE_RECOGNIZER_H_
#define QZ_SIGNING_RECOG_LINE_RECOGNIZER_H_

#include <cstdint>

#include "signing/recog/engine_records.h"
#include "signing/recog/line_stages.h"

namespace qz::recog {

inline constexpr uint32_t kLineBeamWidth = 28;
inline constexpr int32_t kLineMaxResults = 10;

enum LineAnswer : int32_t {
  kLineFailed = 0,  // malformed input, too small or misaligned line area, failed search
  kLineDone = 1,    // results (possibly those of the previous call) are in place
  kLineBusy = 2,    // the context is already being recognised; nothing touched
};

// Strokes of the first `pairs` pairs: one at each pair whose x or y (not
// both) is -1 behind a pair whose x is not -1. A (-1, -1) pair ends the
// count and sets `ended`.
int32_t CountStrokes(const int16_t* trace, int32_t pairs, bool* ended);

// The line recogniser with beam width `beam` (1 to 255) over `stages`.
// LineRecognizer (stage_entries.h) is this with the engine's beam width and
// stages.
int32_t RunLineRecognizer(const int16_t* trace, int32_t pairs, const LineParams& params, uint32_t beam,
                          const LineStages& stages);

// Re-initialises the `LineState` for a fresh line: the parameter copy, the
// beam width, the work pool with the ring and the node free list, the search
// progress and the n-gram model. False when the line area cannot hold the
// pool.
bool InitLineState(uint8_t* state, const LineParams& params, uint32_t beam);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_RECOGNIZER_H_
