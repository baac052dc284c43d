// Line segmentation: groups the strokes of a line trace into segments, the
// boxes the line search tries as characters. Mode 2 groups by geometric
// rules, modes 3 and 4 by the trained pair classifiers of the "gsg" chunk.
// All of it lives in the segmentation state inside the `LineState` and its
// scratch; nothing is allocated.
#ifndef QZ_SIGNING_RECOG_LINE_SEGMENTATION_H_
#define QZ_SIGNING_RECOG_LINE_SEGMENTATION_H_

#include <cstdint>

#include "signing/recog/line_state.h"

namespace qz::recog {
namespace seg_state {

// Fields of the segmentation state (offsets in the `LineState`).
inline constexpr uint32_t kCount = line_state::kSegState + 4;          // i16
inline constexpr uint32_t kTypicalSize = line_state::kSegState + 6;    // i16
inline constexpr uint32_t kTypicalHeight = line_state::kSegState + 8;  // i16
inline constexpr uint32_t kPairModel = line_state::kSegState + 12;     // the "gsg" model's address, pointer bytes
inline constexpr uint32_t kLayoutCache = line_state::kSegState + 24;   // 56 bytes: layout model and cached span
inline constexpr uint32_t kStrokeTable = line_state::kSegState + 80;   // 1024 x (u16 first point, u16 end pair)
inline constexpr uint32_t kSegments = kStrokeTable + 1024 * 4;         // 1024 `SegmentRecord`s
inline constexpr int32_t kMaxSegments = 1024;
inline constexpr uint32_t kRecordBytes = 20;

// Work areas in the scratch; only valid during a segmentation.
inline constexpr uint32_t kPrimitives = line_state::kScratch;         // 1024 records
inline constexpr uint32_t kCoreBoxes = kPrimitives + 1024 * 20;       // 1024 x 4 i16
inline constexpr uint32_t kCentroids = kCoreBoxes + 1024 * 8;         // 1024 x 2 i16
inline constexpr uint32_t kPrevious = kCentroids + 1024 * 4;          // 204 x (box, first, last)
inline constexpr int32_t kMaxPrevious = 204;
inline constexpr uint32_t kPreviousBytes = 12;

// The segment-pair model ("gsg" chunk): 55 thresholds, a spare byte, then
// 55 classifier blocks of 64 feature indexes, 64 thresholds, 64 i16 weights.
inline constexpr uint32_t kPairBlocks = 56;
inline constexpr uint32_t kPairBlockBytes = 256;
inline constexpr int32_t kPairBlockCount = 55;
inline constexpr uint32_t kPairModelBytes = kPairBlocks + kPairBlockBytes * kPairBlockCount;
inline constexpr int32_t kStumpTerms = 64;

static_assert(kSegments + kMaxSegments * kRecordBytes <= line_state::kCandidateArea);
static_assert(kPrevious + kMaxPrevious * kPreviousBytes <= line_state::kResults);

}  // namespace seg_state

inline constexpr int32_t kPairFeatureCount = 9;

// One segment: inclusive box, neighbour indexes (-1 none), the strokes it
// covers, its size max(width, height) and the largest size around it.
struct SegmentRecord {
  int16_t x0, y0, x1, y1;
  int16_t left, right;
  int16_t first_stroke, last_stroke;
  int16_t size, neighbourhood_size;
};

SegmentRecord LoadSegment(const uint8_t* state, uint32_t base, int32_t index);
void StoreSegment(uint8_t* state, uint32_t base, int32_t index, const SegmentRecord& segment);

// Records the segment-pair model ("gsg" chunk data, `size` bytes) that
// modes 3 and 4 segment with; null or a model too small for its 55 blocks
// leaves those modes without a model. The line recogniser sets it after each
// chunk walk.
void SetSegmentPairModel(uint8_t* state, const uint8_t* model, uint32_t size);

// The merge rule for two neighbouring boxes of the line mode: true when `b`
// belongs to the same character as `a`.
bool MergeRuleB(const SegmentRecord& a, const SegmentRecord& b);

// The merge rule of mode 4's last pass: boxes that overlap in both axes
// never merge; otherwise the spacing rules of `MergeRuleB`.
bool MergeRuleC(const SegmentRecord& a, const SegmentRecord& b);

// Where `b` lies from `a`: one of 0, 1, 2, 4, 8, 16, 32, 64, 128.
int32_t RelativePosition(const SegmentRecord& a, const SegmentRecord& b);

// True when the stroke of `points` pairs (no terminator) turns fewer than
// `k` times.
bool IsSimpleStroke(const int16_t* points, int32_t count, int32_t k);

// Sum of the stumps up to the first zero weight (a feature above its
// threshold adds the weight, below it subtracts it), scaled to 0..255 with
// 127 for a sum of 0. Terms naming a feature index beyond the nine count
// nothing.
int32_t StumpClassifier(const uint8_t* indexes, const uint8_t* thresholds, const int16_t* weights, int32_t terms,
                        const uint8_t* features);

// The nine features of the neighbouring segments `a` and `b` of the
// segmentation in `state`, scaled by its typical height.
void PairFeatures(const uint8_t* state, int32_t a, int32_t b, uint8_t features[kPairFeatureCount]);

// 1 when segments first .. last of the segmentation in `state` may form one
// character: no pair in the span whose later segment lies up and to the
// left of the earlier one looks like two characters.
int32_t SpanPlausible(int32_t first, int32_t last, const uint8_t* state);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LINE_SEGMENTATION_H_
