#include "fpscan/algo/orientation_field.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/difference_window.h"

namespace qz::fpalgo {

bool OrientationField(Image2D& image, Image2D& orientation, int32_t radius, uint8_t level) {
  if (!image.SameSize(orientation)) return false;
  const int32_t w = image.width(), h = image.height();
  radius = std::clamp(radius, 0, kMaxImage2DSide);
  const int64_t side = 2 * int64_t{radius} + 1;
  const int64_t contrast_limit = 2 * side * side * level;

  // The differences of row k read rows k - 1..k + 1, so each unreliability
  // row is held back one row before it replaces the input.
  std::vector<uint8_t> pending(static_cast<size_t>(w));
  EstimateWindowOrientations(image, radius, contrast_limit, true,
                             [&](int32_t y, const uint8_t* codes, const uint8_t* unreliability) {
                               if (y > 0) std::copy(pending.begin(), pending.end(), image[y - 1]);
                               uint8_t* out = orientation[y];
                               for (int32_t x = 0; x < w; ++x) {
                                 out[x] = static_cast<uint8_t>((out[x] & kBackgroundBit) | codes[x]);
                               }
                               std::copy_n(unreliability, w, pending.begin());
                             });
  if (h > 0) std::copy(pending.begin(), pending.end(), image[h - 1]);
  return true;
}

}  // namespace qz::fpalgo
