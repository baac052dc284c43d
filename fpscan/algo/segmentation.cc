/*
 * Marks every pixel as foreground or background by a vote over its window, with nearness to a
 * singular point overriding a lost vote. RunWindowSums takes two callbacks: one turns a row of
 * unreliability into 0/1 marks, the other reads the window sums of a row. The second tags losing
 * pixels in the orientation image and adds the others to the running mean.
 */
#include "fpscan/algo/segmentation.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {

std::optional<uint8_t> SegmentForeground(Image2D& orientation, const Image2D& unreliability,
                                         const SingularPointList& singular_points, int32_t radius, uint8_t level) {
  if (!orientation.SameSize(unreliability)) return std::nullopt;
  // Beyond twice the largest side no window can pass the bar any more.
  radius = std::clamp(radius, 0, 2 * kMaxImage2DSide);
  const int32_t w = unreliability.width();
  const int64_t side = 2 * int64_t{radius} + 1;
  // With radius 1 the side is 3 and the bar 4, so 5 reliable pixels are needed; a corner window
  // holds only 4 and fails.
  const int64_t bar = side * side / 2;
  int64_t sum = 0, count = 0;
  std::vector<uint8_t> near(static_cast<size_t>(w));
  RunWindowSums<uint8_t, 1>(
      w, unreliability.height(), radius,
      [&](int32_t k, auto& values) {
        const uint8_t* row = unreliability[k];
        for (int32_t x = 0; x < w; ++x) values[0][x] = row[x] < level ? 1 : 0;
      },
      [&](int32_t y, const auto& reliable) {
        const uint8_t* row = unreliability[y];
        uint8_t* out = orientation[y];
        MarkNearSingularPoints(singular_points, y, radius, near);
        for (int32_t x = 0; x < w; ++x) {
          if (reliable.Sum(0, x) > bar || near[static_cast<size_t>(x)] != 0) {
            sum += row[x];
            ++count;
          } else {
            out[x] |= kBackgroundBit;
          }
        }
      });
  return static_cast<uint8_t>(count == 0 ? 255 : sum / count);
}

}  // namespace qz::fpalgo
