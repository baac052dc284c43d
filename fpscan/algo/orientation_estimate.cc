/*
 * Provides the 64-bit orientation estimate with its unreliability, and the per-row grey-level
 * differences whose window sums such estimates take as input.
 */
#include "fpscan/algo/orientation_estimate.h"

#include <algorithm>
#include <cstdlib>

namespace qz::fpalgo {

OrientationEstimate OrientationFromDifferences(int64_t h, int64_t f, int64_t v, int64_t r, int64_t contrast_limit) {
  return EstimateOrientation<int64_t, true>(h, f, v, r, contrast_limit);
}

void LocalDifferencesRow(const Image2D& image, int32_t y, uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                         uint16_t* rising) {
  const int32_t w = image.width();
  std::fill_n(horizontal, w, 0);
  std::fill_n(falling, w, 0);
  std::fill_n(vertical, w, 0);
  std::fill_n(rising, w, 0);
  // The outermost rows keep their zeros, since a row above or below them would lie outside the
  // image.
  if (y < 1 || y > image.height() - 2) return;
  const uint8_t* above = image[y - 1];
  const uint8_t* row = image[y];
  const uint8_t* below = image[y + 1];
  for (int32_t x = 1; x < w - 1; ++x) {
    const int32_t c = row[x];
    // Two byte differences add up to at most 510, so the 16-bit cast loses nothing.
    horizontal[x] = static_cast<uint16_t>(std::abs(c - row[x - 1]) + std::abs(c - row[x + 1]));
    falling[x] = static_cast<uint16_t>(std::abs(c - above[x - 1]) + std::abs(c - below[x + 1]));
    vertical[x] = static_cast<uint16_t>(std::abs(c - above[x]) + std::abs(c - below[x]));
    rising[x] = static_cast<uint16_t>(std::abs(c - below[x - 1]) + std::abs(c - above[x + 1]));
  }
}

}  // namespace qz::fpalgo
