/*
 * Slides a window over the four difference planes and turns each row of sums into orientation
 * codes for `emit`. The radius decides between two paths: 32-bit sums estimated a whole row at a
 * time, or wider sums estimated pixel by pixel. Both use the same `fill` and the same row buffers,
 * which the next row overwrites, so `emit` must use or copy the data before it returns.
 */
#include "fpscan/algo/difference_window.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/simd.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {

void EstimateWindowOrientations(const Image2D& image, int32_t radius, int64_t contrast_limit, bool with_unreliability,
                                const EstimatedRow& emit) {
  const int32_t w = image.width(), h = image.height();
  radius = std::clamp(radius, 0, kMaxImage2DSide);
  const SimdLevel level = ActiveSimdLevel();
  std::vector<uint8_t> codes(static_cast<size_t>(w)), unreliability(with_unreliability ? codes.size() : 0);
  // An empty vector's data() need not be null, so null is passed explicitly to tell `emit` that no
  // unreliability was computed.
  uint8_t* unreliability_out = with_unreliability ? unreliability.data() : nullptr;
  // The plane order set here must match the order in which sums 0 to 3 are passed to the
  // estimators below.
  auto fill = [&](int32_t k, auto& values) {
    LocalDifferencesRow(image, k, values[0], values[1], values[2], values[3], level);
  };
  if (DifferenceSumsNarrow(radius)) {
    // Every sum fits 32 bits: whole rows are estimated at once.
    WindowSums<uint16_t, 4, int32_t> window(w, h, radius);
    window.Run(fill, [&](int32_t y, const WindowRow<4, int32_t>& sums) {
      EstimateRow({sums.Sums(0), sums.Sums(1), sums.Sums(2), sums.Sums(3)}, w, contrast_limit, codes.data(),
                  unreliability_out, level);
      emit(y, codes.data(), unreliability_out);
    });
    return;
  }
  WindowSums<uint16_t, 4> window(w, h, radius);
  window.Run(fill, [&](int32_t y, const WindowRow<4>& sums) {
    for (int32_t x = 0; x < w; ++x) {
      const auto i = static_cast<size_t>(x);
      // The template argument picks the estimator that also computes unreliability, so the other
      // branch reads only the code.
      if (with_unreliability) {
        const OrientationEstimate e = EstimateFromDifferenceSums<true>(sums.Sum(0, x), sums.Sum(1, x), sums.Sum(2, x),
                                                                       sums.Sum(3, x), contrast_limit, false);
        codes[i] = static_cast<uint8_t>(e.code);
        unreliability[i] = static_cast<uint8_t>(e.unreliability);
      } else {
        codes[i] =
            static_cast<uint8_t>(EstimateFromDifferenceSums<false>(sums.Sum(0, x), sums.Sum(1, x), sums.Sum(2, x),
                                                                   sums.Sum(3, x), contrast_limit, false)
                                     .code);
      }
    }
    emit(y, codes.data(), unreliability_out);
  });
}

}  // namespace qz::fpalgo
