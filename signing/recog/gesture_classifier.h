// The gesture pre-classifier looks at a trace before the template classifier
// does. Its entry, `GesturePreclassify` (stage_entries.h), answers an editing
// gesture as a character code (8 backspace, 13 enter, 16 a tall stroke drawn
// upwards, 32 space) when the code table allows it, a shape class 3, 4 or 5
// for a character framed by two tall side strokes, or 0. It never fails: a
// missing model or too small a work area answers 0.
//
// Work area W of S bytes, L = the model's raw feature length:
//   W              the straight peripheral counts of the inner strokes
//   W + L'         the projection maps, then the direction grid (L' = L
//                  rounded up to 4, so that the int16 data there is aligned)
//   W + L' + 4096  the inner strokes, normalised, C = ((S - L - 4708) >> 2) - 4
//                  pairs at most
//   W + 4708       the stroke records, up to 256 of 10 bytes (read only before
//                  the shape-class step overwrites them)
#ifndef QZ_SIGNING_RECOG_GESTURE_CLASSIFIER_H_
#define QZ_SIGNING_RECOG_GESTURE_CLASSIFIER_H_

#include <cstdint>

namespace qz::recog {

inline constexpr int32_t kStrokeRecordsOffset = 4708;
// The work area must hold the grid area and 512 pairs of inner strokes
// behind the raw feature length.
inline constexpr int32_t kGestureWorkBeyondFeatures = kStrokeRecordsOffset + 2064;

// Byte sizes of the model's gesture tables: weights of 256 rows of four
// int16, and four reference vectors of four bytes.
inline constexpr uint32_t kGestureWeightBytes = 256 * 4 * 2;
inline constexpr uint32_t kGestureReferenceBytes = 4 * 4;

// The shape class (3, 4, 5) of a framed character from the 256 straight
// peripheral counts of its inner strokes and their number: the counts are
// weighted into four scores, each brought to 0..255 around 128, and the
// nearest reference vector (squared distance below 6072) together with the
// stroke count picks the class. 0 for none.
int32_t ShapeClassOfCounts(const uint8_t* counts, const uint8_t* weights, const uint8_t* references, int32_t strokes);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_GESTURE_CLASSIFIER_H_
