#include "fpscan/algo/orientation_estimate.h"

#include <algorithm>
#include <cstdlib>

namespace qz::fpalgo {

OrientationEstimate OrientationFromDifferences(int64_t h, int64_t f, int64_t v, int64_t r, int64_t contrast_limit) {
  const int64_t lines[4] = {h, f, v, r};  // at orientations 0, 30, 60, 90
  const int64_t u = std::max({h, f, v, r});

  // Pairs of neighbouring lines, tried centre 45, 75, 105, 15; `lower` is the
  // line at centre - 15.
  int32_t lower = 1;
  int64_t best_sum = lines[1] + lines[2];
  for (int32_t p : {2, 3, 0}) {
    const int64_t sum = lines[p] + lines[(p + 1) % 4];
    if (sum < best_sum) {
      best_sum = sum;
      lower = p;
    }
  }
  const int32_t centre = 15 + 30 * lower;
  const int64_t l = lines[lower], up = lines[(lower + 1) % 4];
  const int64_t ll = lines[(lower + 3) % 4], uu = lines[(lower + 2) % 4];

  const int64_t den = ll + l + up + uu - 4 * u;
  if (den == 0) return {};
  const int64_t fraction = (3 * (uu - ll) + up - l) * 15 / den;
  OrientationEstimate estimate;
  estimate.code = static_cast<int32_t>(centre + fraction);
  if (estimate.code == 120) estimate.code = 0;

  const int64_t a = up < l ? up : l;
  const int64_t b = up < l ? ll : uu;
  const int64_t t = (15 - std::abs(fraction)) * (b - a) / 30;
  const int64_t a_spread = t > a ? 0 : a - t;
  const int64_t b_spread = b + t;
  estimate.unreliability = b_spread == 0 ? 255 : static_cast<int32_t>(a_spread * 255 / b_spread);
  if (u <= contrast_limit) estimate.unreliability = 255;
  return estimate;
}

void LocalDifferencesRow(const Image2D& image, int32_t y, uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                         uint16_t* rising) {
  const int32_t w = image.width();
  std::fill_n(horizontal, w, 0);
  std::fill_n(falling, w, 0);
  std::fill_n(vertical, w, 0);
  std::fill_n(rising, w, 0);
  if (y < 1 || y > image.height() - 2) return;
  const uint8_t* above = image[y - 1];
  const uint8_t* row = image[y];
  const uint8_t* below = image[y + 1];
  for (int32_t x = 1; x < w - 1; ++x) {
    const int32_t c = row[x];
    horizontal[x] = static_cast<uint16_t>(std::abs(c - row[x - 1]) + std::abs(c - row[x + 1]));
    falling[x] = static_cast<uint16_t>(std::abs(c - above[x - 1]) + std::abs(c - below[x + 1]));
    vertical[x] = static_cast<uint16_t>(std::abs(c - above[x]) + std::abs(c - below[x]));
    rising[x] = static_cast<uint16_t>(std::abs(c - below[x - 1]) + std::abs(c - above[x + 1]));
  }
}

}  // namespace qz::fpalgo
