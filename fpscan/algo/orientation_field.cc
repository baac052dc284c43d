/*
 * Sums four local differences over a window around each pixel and turns the sums into a code and
 * an unreliability. The window run drives two callbacks, one deriving difference rows from the
 * image, the other consuming the sums. Codes are stored at once, unreliabilities a row late.
 */
#include "fpscan/algo/orientation_field.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {

bool OrientationField(Image2D& image, Image2D& orientation, int32_t radius, uint8_t level) {
  if (!image.SameSize(orientation)) return false;
  const int32_t w = image.width(), h = image.height();
  radius = std::clamp(radius, 0, kMaxImage2DSide);
  const int64_t side = 2 * int64_t{radius} + 1;
  // Needs 64 bits: radius 8 and level 3 give 2 * 17 * 17 * 3 = 1734, but radius 8192 and level 255
  // about 1.4e11.
  const int64_t contrast_limit = 2 * side * side * level;
  const bool narrow = DifferenceSumsNarrow(radius);

  // Filling row k reads rows k - 1..k + 1, so each unreliability row is held
  // back one row before it replaces the input.
  std::vector<uint8_t> pending(static_cast<size_t>(w));
  WindowSums<uint16_t, 4> window(w, h, radius);
  window.Run(
      [&](int32_t k, auto& values) { LocalDifferencesRow(image, k, values[0], values[1], values[2], values[3]); },
      [&](int32_t y, const WindowRow<4>& sums) {
        if (y > 0) std::copy(pending.begin(), pending.end(), image[y - 1]);
        uint8_t* codes = orientation[y];
        for (int32_t x = 0; x < w; ++x) {
          const OrientationEstimate e = EstimateFromDifferenceSums<true>(sums.Sum(0, x), sums.Sum(1, x), sums.Sum(2, x),
                                                                         sums.Sum(3, x), contrast_limit, narrow);
          codes[x] = static_cast<uint8_t>((codes[x] & kBackgroundBit) | e.code);
          pending[static_cast<size_t>(x)] = static_cast<uint8_t>(e.unreliability);
        }
      });
  // No later row flushes the last one; an empty image has no row h - 1.
  if (h > 0) std::copy(pending.begin(), pending.end(), image[h - 1]);
  return true;
}

}  // namespace qz::fpalgo
