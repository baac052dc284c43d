// Orientation estimates from the four local differences of an image summed
// over the (2r + 1)^2 window around every pixel, handed out row by row: the
// pixel orientation field, the gap filling and the bridging share them.
#ifndef QZ_FPSCAN_ALGO_DIFFERENCE_WINDOW_H_
#define QZ_FPSCAN_ALGO_DIFFERENCE_WINDOW_H_

#include <cstdint>
#include <functional>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

// Receives the codes (and, when asked for, the unreliability, else null) of
// every pixel of row y.
using EstimatedRow = std::function<void(int32_t y, const uint8_t* codes, const uint8_t* unreliability)>;

// For every pixel, the four local differences (the outermost rows and columns
// contribute nothing) summed over the window clipped to the image, and the
// estimate of those sums with the diagonal ones scaled by 71 / 100 and
// `contrast_limit` (negative: none). Rows come in order; the differences of
// image row k are taken after row k - radius - 1 was handed out, so a caller
// may overwrite rows up to k - 2 by then. The radius is clamped to 0..8192.
void EstimateWindowOrientations(const Image2D& image, int32_t radius, int64_t contrast_limit, bool with_unreliability,
                                const EstimatedRow& emit);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_DIFFERENCE_WINDOW_H_
