// Grey-level enhancement before the orientation estimate: 3 x 3 smoothing,
// box means and local contrast normalisation. All work in place from copies
// of the rows they still need, with truncating integer division, and every
// window is clipped to the image (means divide by the pixels present).
#ifndef QZ_FPSCAN_ALGO_ENHANCE_H_
#define QZ_FPSCAN_ALGO_ENHANCE_H_

#include <cstdint>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {

// Each pixel becomes the mean of its 3 x 3 neighbourhood.
void Smooth3x3(Image2D& image);

// Each pixel becomes the mean of its (2r + 1) x (2r + 1) window; the cost does
// not depend on r. A negative radius counts as 0.
void BoxMean(Image2D& image, int32_t radius);

// Stretches `image` (I) around its local mean `mean` (M) and writes the result
// into `mean`: with D the windowed mean of |M - I|, lo = max(M - D, 0) and
// hi = min(M + D, 255), the result is I when hi == lo, 0 when I <= lo, 255 when
// I >= hi, else (I - lo) * 255 / (hi - lo). `image` is not changed. False
// (nothing changed) when the sizes differ.
bool NormaliseLocalContrast(const Image2D& image, Image2D& mean, int32_t radius);

// One row of that stretch: `mean` (M) becomes the stretched row of `image` (I)
// with D = `spread`, for `width` pixels, computed at `level`.
void StretchRow(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t width, SimdLevel level);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ENHANCE_H_
