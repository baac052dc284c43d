// The ridge-orientation estimator shared by the block orientation field, the
// pixel orientation field and the ridge repair: four measures of grey-level
// change along the lines at 0, 30, 60 and 90 (1.5-degree units) give an
// orientation code and an unreliability.
#ifndef QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_
#define QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_

#include <algorithm>
#include <cstdint>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline constexpr uint8_t kOrientationUndefined = 127;

struct OrientationEstimate {
  int32_t code = kOrientationUndefined;  // 0..119, or 127 when undefined
  int32_t unreliability = 255;           // 0 (most reliable) .. 255
};

// h, f, v, r: non-negative change along the horizontal (orientation 0), the
// falling diagonal (30), the vertical (60) and the rising diagonal (90). The
// code interpolates between the two neighbouring lines of least change; when
// no measure exceeds `contrast_limit` the unreliability is 255 (the code is
// kept). Four equal measures give 127 and 255.
OrientationEstimate OrientationFromDifferences(int64_t h, int64_t f, int64_t v, int64_t r, int64_t contrast_limit);

// The estimate in the arithmetic of `Int`, with the unreliability only when
// `kUnreliability` is set (else it stays 255). Int may be narrower than 64 bits
// when every measure is at most kNarrowMeasureLimit (below 2^31 / 255, so that
// no product or quotient of the estimate leaves 32 bits); the results are
// then those of OrientationFromDifferences.
inline constexpr int64_t kNarrowMeasureLimit = 8'000'000;

// Whether sums of the four local differences (each at most 510 a pixel) over a
// (2r + 1)^2 window stay within kNarrowMeasureLimit, diagonals scaled by 71 / 100 or not.
constexpr bool DifferenceSumsNarrow(int32_t radius) {
  const int64_t side = 2 * int64_t{radius} + 1;
  return 510 * side * side <= kNarrowMeasureLimit;
}

// The estimate from window sums of the four local differences: h and v as
// they are, the diagonal sums scaled by 71 / 100; 32-bit arithmetic when
// `narrow` (DifferenceSumsNarrow of the window's radius).
template <bool kUnreliability>
inline OrientationEstimate EstimateFromDifferenceSums(int64_t h, int64_t f, int64_t v, int64_t r,
                                                      int64_t contrast_limit, bool narrow);

template <typename Int, bool kUnreliability>
inline OrientationEstimate EstimateOrientation(Int h, Int f, Int v, Int r, Int contrast_limit) {
  const Int lines[4] = {h, f, v, r};  // at orientations 0, 30, 60, 90
  const Int u = std::max(std::max(h, f), std::max(v, r));

  // Pairs of neighbouring lines, tried centre 45, 75, 105, 15; `lower` is the
  // line at centre - 15.
  int32_t lower = 1;
  Int best_sum = lines[1] + lines[2];
  for (int32_t p : {2, 3, 0}) {
    const Int sum = lines[p] + lines[(p + 1) % 4];
    const bool better = sum < best_sum;  // selects without a branch
    best_sum = better ? sum : best_sum;
    lower = better ? p : lower;
  }
  const int32_t centre = 15 + 30 * lower;
  const Int l = lines[lower], up = lines[(lower + 1) % 4];
  const Int ll = lines[(lower + 3) % 4], uu = lines[(lower + 2) % 4];

  const Int den = ll + l + up + uu - 4 * u;
  if (den == 0) return {};
  const Int fraction = (3 * (uu - ll) + up - l) * 15 / den;
  OrientationEstimate estimate;
  estimate.code = static_cast<int32_t>(centre + fraction);
  if (estimate.code == 120) estimate.code = 0;
  if constexpr (kUnreliability) {
    const Int a = up < l ? up : l;
    const Int b = up < l ? ll : uu;
    const Int t = (15 - (fraction < 0 ? -fraction : fraction)) * (b - a) / 30;
    const Int a_spread = t > a ? 0 : a - t;
    const Int b_spread = b + t;
    estimate.unreliability = b_spread == 0 ? 255 : static_cast<int32_t>(a_spread * 255 / b_spread);
    if (u <= contrast_limit) estimate.unreliability = 255;
  }
  return estimate;
}

template <bool kUnreliability>
inline OrientationEstimate EstimateFromDifferenceSums(int64_t h, int64_t f, int64_t v, int64_t r,
                                                      int64_t contrast_limit, bool narrow) {
  if (narrow) {
    // Every sum is at most kNarrowMeasureLimit, so a limit above it acts as it.
    const auto limit = static_cast<int32_t>(std::min(contrast_limit, kNarrowMeasureLimit));
    return EstimateOrientation<int32_t, kUnreliability>(static_cast<int32_t>(h), static_cast<int32_t>(f) * 71 / 100,
                                                        static_cast<int32_t>(v), static_cast<int32_t>(r) * 71 / 100,
                                                        limit);
  }
  return EstimateOrientation<int64_t, kUnreliability>(h, f * 71 / 100, v, r * 71 / 100, contrast_limit);
}

// The four local differences of the pixels of row y: |c - left| + |c - right|,
// |c - upper left| + |c - lower right|, |c - up| + |c - down| and
// |c - lower left| + |c - upper right|, for columns 1..w - 2 of rows 1..h - 2;
// every other entry (the outermost rows and columns) is 0. Each output holds
// `image.width()` entries.
void LocalDifferencesRow(const Image2D& image, int32_t y, uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                         uint16_t* rising);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_
