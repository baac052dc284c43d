// The feature vectors of types 1 to 7, built from a `DirectionGrid`: counts
// of direction bits met along scan lines from the grid's sides and
// diagonals, pair counts, block and window sums, and pen-up links drawn into
// the grid between strokes. Counters are bytes that wrap.
#ifndef QZ_SIGNING_RECOG_FEATURE_VECTORS_H_
#define QZ_SIGNING_RECOG_FEATURE_VECTORS_H_

#include <cstdint>

namespace qz::recog {

// Builds the vector of `type` into the cleared `vector`. `grid` may gain the
// pen-up links; `trace` is the mapped trace; `rest_bytes` is the size of the
// work area behind the trace, which bounds the strokes whose boxes the
// partial pen-up links consider.
void BuildFeatureVector(int type, uint8_t* grid, const int16_t* trace, int32_t rest_bytes, uint8_t* vector);

// The pen-up links: a direction line from the last point of each stroke to
// the first point of the next.
void DrawPenUpLinks(uint8_t* grid, const int16_t* trace);

// Histogram equalisation of the plane features (types 6 and 7), over all
// planes together. A byte 255 becomes the number of non-zero bytes modulo
// 256, as the template format has it.
void EqualisePlanes(uint8_t* planes, int32_t bytes);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_FEATURE_VECTORS_H_
