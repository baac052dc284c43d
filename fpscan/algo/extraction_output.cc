/*
 * Copies extraction results into the fixed-size arrays of ParsedFeatures, cutting counts to their
 * capacity, and draws stored minutiae into an image.
 */
#include "fpscan/algo/extraction_output.h"

#include <algorithm>

namespace qz::fpalgo {

// Blocks beyond kFieldSide are dropped. Index still steps by the source's own column count, so a
// cut field keeps its rows aligned.
void StoreBlockField(const BlockField& field, ParsedFeatures& features) {
  features.fieldCols = std::clamp(field.cols, 0, kFieldSide);
  features.fieldRows = std::clamp(field.rows, 0, kFieldSide);
  for (int32_t i = 0; i < features.fieldRows; ++i) {
    for (int32_t j = 0; j < features.fieldCols; ++j) features.field[i][j] = field.code[field.Index(i, j)];
  }
}

void StoreSingularPoints(const SingularPointList& points, ParsedFeatures& features) {
  features.singularCount = std::clamp(points.count, 0, kMaxSingularPoints);
  for (int32_t i = 0; i < features.singularCount; ++i) {
    features.singularX[i] = points.points[i].x;
    features.singularY[i] = points.points[i].y;
    features.singularDirection[i] = points.points[i].direction;
    features.singularKind[i] = points.points[i].kind;
  }
}

void MarkMinutiae(Image2D& image, const ParsedFeatures& features, int32_t max_marked) {
  // A negative `max_marked` marks nothing.
  const int32_t count = std::clamp(std::min(features.minutiaCount, max_marked), 0, kMaxMinutiae);
  for (int32_t m = 0; m < count; ++m) {
    // In 64 bits the steps to y - 1 and x + 1 cannot overflow a 32-bit coordinate. Clipping leaves
    // 4 black pixels for a minutia at (0, 0) and none for one well outside the image.
    const int64_t x = features.minutiaX[m], y = features.minutiaY[m];
    for (int64_t py = std::max<int64_t>(y - 1, 0); py <= std::min<int64_t>(y + 1, image.height() - 1); ++py) {
      for (int64_t px = std::max<int64_t>(x - 1, 0); px <= std::min<int64_t>(x + 1, image.width() - 1); ++px) {
        image[static_cast<int32_t>(py)][px] = 0;
      }
    }
  }
}

}  // namespace qz::fpalgo
