// Layout features of the line search: how a run of segments sits in the
// line (gaps, aspect, width and height against the typical character), how
// two consecutive runs relate, and the linear models of the "msg" chunk
// that score such features from 0 (likely) to 255. Integer arithmetic; the
// segments and typical sizes come from the segmentation state.
#ifndef QZ_SIGNING_RECOG_LAYOUT_FEATURES_H_
#define QZ_SIGNING_RECOG_LAYOUT_FEATURES_H_

#include <cstdint>

namespace qz::recog {

// `LinearModel`: i32 term count (up to 20), 20 feature indexes, 20 centres,
// 20 i16 weights.
namespace linear_model {
inline constexpr uint32_t kIndexes = 4;
inline constexpr uint32_t kCentres = 24;
inline constexpr uint32_t kWeights = 44;
inline constexpr uint32_t kSize = 84;
inline constexpr int32_t kMaxTerms = 20;
}  // namespace linear_model

// The union box of segments first .. last of the segmentation in `state`;
// coordinates are inclusive.
struct SpanBox {
  int32_t x0, y0, x1, y1;
  int32_t Width() const { return x1 - x0 + 1; }
  int32_t Height() const { return y1 - y0 + 1; }
  int32_t Size() const { return Width() > Height() ? Width() : Height(); }
};
SpanBox SpanUnion(const uint8_t* state, int32_t first, int32_t last);

// Scores `features` (`count` values) with `model`: each term adds
// (v - centre) x weight / (v > centre ? 256 - centre : centre); the sum
// / 128 + 127 is clamped to 0 .. 255. A term whose feature index is beyond
// `count`, or whose divisor would be 0, counts nothing.
int32_t LinearScore(const int32_t* features, int32_t count, const uint8_t* model);

// A gap between boxes on the 0 .. 255 scale of the span features: overlaps
// (negative gaps) map to 0 .. 32 by the typical size, gaps to 32 .. 255 by
// the typical height.
int32_t GapScale(int32_t gap, int32_t typical_size, int32_t typical_height);

// The span features f0 .. f7 of segments first .. last of the segmentation
// in `state`, then the indexes of the nearest left and right segments
// outside the span (-1 none).
inline constexpr int32_t kSpanFeatureCount = 10;
void SpanFeatures(const uint8_t* state, int32_t first, int32_t last, int32_t features[kSpanFeatureCount]);

// The pair features p0 .. p7 of the runs a .. b - 1 and b .. c. `centred`
// selects the centre offsets used with a segment-pair model (modes 3 and 4).
inline constexpr int32_t kPairLayoutFeatureCount = 8;
void PairLayoutFeatures(const uint8_t* state, int32_t a, int32_t b, int32_t c, bool centred,
                        int32_t features[kPairLayoutFeatureCount]);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_LAYOUT_FEATURES_H_
