// Entry of feature extraction: the work-area layout and the order of steps.
#include "signing/recog/direction_features.h"

#include "signing/recog/feature_vectors.h"
#include "signing/recog/support.h"

namespace qz::recog {

int32_t FeatureSize(int type) {
  // Type 3, for one, is the 1024 bytes of type 2 plus 7 * 7 * 4 = 196 block bytes, hence 1220.
  static constexpr int32_t kSizes[8] = {-1, 1024, 1024, 1220, 1289, 1289, 1024, 4096};
  return type >= 1 && type <= 7 ? kSizes[type] : -1;
}

int32_t ExtractDirectionFeatures(const int16_t* trace, int32_t pairs, uint8_t* work, int32_t size, int32_t* strokes,
                                 int type) {
  *strokes = 0;
  int32_t vector_bytes = FeatureSize(type);
  if (vector_bytes < 0 || trace == nullptr || work == nullptr || (reinterpret_cast<uintptr_t>(work) & 3) != 0) {
    return 0;
  }
  int32_t c = RecogRoundUp4(vector_bytes);
  // The trace gets what remains, at 4 bytes a pair, less four pairs because `NormaliseTrace` may
  // write two beyond its capacity. Type 5 in 10,000 bytes leaves (10,000 - 1292 - 4708) / 4 - 4 =
  // 996.
  int32_t capacity = ((size - c - kGridAreaBytes) >> 2) - 4;
  if (capacity < 2) return 0;
  uint8_t* grid_area = work + c;
  auto* normalised = reinterpret_cast<int16_t*>(grid_area + kGridAreaBytes);
  int32_t kept = NormaliseTrace(trace, pairs, normalised, capacity);
  if (kept == 0) return 0;
  *strokes = kept;
  int32_t mapped = type <= 3 ? MomentMap(normalised, grid_area) : ProjectionMap(normalised, grid_area, type);
  if (mapped == 0) return 0;
  // The grid overwrites the mapping tables, so the points must be mapped by now.
  DrawDirectionGrid(normalised, grid_area);
  // Clearing has to follow the drawing, whose marks above row 0 spill into the vector's tail, and
  // precede the counting, which increments bytes in place.
  RecogFill(work, 0, c);
  const int16_t* end = normalised;
  while (!(end[0] == -1 && end[1] == -1)) end += 2;
  auto rest_start = reinterpret_cast<const uint8_t*>(end + 2);
  auto rest_bytes = static_cast<int32_t>(work + size - rest_start);
  BuildFeatureVector(type, grid_area, normalised, rest_bytes, work);
  return 1;
}

}  // namespace qz::recog
