// The stages the line recogniser runs on the `LineState`: segmentation of
// the trace and the beam search over the segments. `LineStages` lets the
// driver run other implementations of them (the tests' recording stages).
#ifndef QZ_SIGNING_RECOG_LINE_STAGES_H_
#define QZ_SIGNING_RECOG_LINE_STAGES_H_

#include <cstdint>

namespace qz::recog {

// Groups the strokes of `trace` into segments in the `LineState`; answers
// their number (0 for a malformed trace or a missing model) and sets `reuse`
// to the number of leading segments unchanged since the previous call.
int32_t SegmentLine(int32_t* reuse, const int16_t* trace, int32_t strokes, uint8_t* state);

// Searches the positions `start` .. `end` and collects up to `max_results`
// `LineResult`s with the result count. 0 results written, 6 a needed model
// is missing, 7 no position holds a path.
int32_t SearchLine(int32_t start, int32_t end, int32_t max_results, uint8_t* state);

struct LineStages {
  int32_t (*segment_line)(int32_t* reuse, const int16_t* trace, int32_t strokes, uint8_t* state);
  int32_t (*search_line)(int32_t start, int32_t end, int32_t max_results, uint8_t* state);
};

inline constexpr LineStages kLineStages = {SegmentLine, SearchLine};

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_STAGES_H_
