// Span pre-selection: before the line search classifies any span, the
// likeliest segmentations of the line by layout costs alone decide which
// spans are worth classifying. The result is the allowed-span table: 8
// bytes per position, byte [end x 8 + length - 1] non-zero when the span of
// that length ending there may be classified.
#ifndef QZ_SIGNING_RECOG_SPAN_PRESELECTION_H_
#define QZ_SIGNING_RECOG_SPAN_PRESELECTION_H_

#include <cstdint>

namespace qz::recog {

// Bytes of the ring of partial segmentations in the scratch of the
// `LineState`: 7 slot counts, then 7 slots of 128 entries (i16 spans, i16
// cost sum, 32 end positions).
inline constexpr uint32_t kPreselectionRingBytes = 7 * 4 + 7 * 128 * 36;

// Fills `table` ((last + 1) x 8 bytes) for positions 0 .. last of the
// segmentation in `state`: the spans of the cheapest partial segmentations
// by layout cost that reach the last position, then the spans that two
// allowed neighbours of compatible size would form together.
void SpanPreselection(int32_t last, uint8_t* state, uint8_t* table);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_SPAN_PRESELECTION_H_
