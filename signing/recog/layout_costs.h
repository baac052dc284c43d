// Layout costs of the line search: the cost of a run of segments holding a
// character, of the vertical relation of two consecutive characters and of
// their pair layout, from the `LayoutModel` ("msg" chunk). Costs run from 0
// (likely) to 255.
#ifndef QZ_SIGNING_RECOG_LAYOUT_COSTS_H_
#define QZ_SIGNING_RECOG_LAYOUT_COSTS_H_

#include <cstdint>

namespace qz::recog {

// `LayoutModel` header fields.
namespace layout_model {
inline constexpr uint32_t kSpanModels = 0;       // u32 n
inline constexpr uint32_t kClasses = 4;          // i16 s
inline constexpr uint32_t kCodes = 6;            // i16 m
inline constexpr uint32_t kRows = 8;             // i16 r
inline constexpr uint32_t kPairListBytes = 10;   // i16 q
inline constexpr uint32_t kGenericWeight = 12;   // i16
inline constexpr uint32_t kVerticalWeight = 14;  // i16
inline constexpr uint32_t kHeader = 16;
}  // namespace layout_model

// Records the layout model (the "msg" chunk data, `size` bytes) in the
// segmentation state of `state` and forgets the cached span. A model whose
// tables do not fit `size`, with fewer than 4 or more than 11 span models,
// fewer than 3 relation rows or a layout class outside its class count is
// not recorded (the costs then answer 255). The line recogniser sets it
// after each chunk walk.
bool SetLayoutModel(uint8_t* state, const uint8_t* model, uint32_t size);

// The layout model recorded for `state`, or null when none (or a refused
// one) is.
const uint8_t* RecordedLayoutModel(const uint8_t* state);

// Forgets the cached span (the segmentation changed).
void ForgetCachedSpan(uint8_t* state);

// Cost of segments first .. last holding `code` (0: no particular code).
int32_t LayoutCost(uint8_t* state, uint32_t code, int32_t first, int32_t last);

// Cost of the vertical relation of segments a .. b (previous character) and
// b + 1 .. c; 127 when the two codes' layout classes are not a listed pair.
int32_t VerticalRelationCost(const uint8_t* state, int32_t a, int32_t b, int32_t c, uint32_t previous_code,
                             uint32_t code);

// Cost of the pair layout of segments a .. b - 1 and b .. c: the class-pair
// model's score plus the weighted generic pair score.
int32_t PairLayoutCost(const uint8_t* state, int32_t a, int32_t b, int32_t c, uint32_t previous_code,
                       uint32_t code);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LAYOUT_COSTS_H_
