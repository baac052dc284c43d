// The pixel orientation field: a ridge orientation code and an unreliability
// for every pixel of the enhanced image, from the four local differences
// summed over a square window.
#ifndef QZ_FPSCAN_ALGO_ORIENTATION_FIELD_H_
#define QZ_FPSCAN_ALGO_ORIENTATION_FIELD_H_

#include <cstdint>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

// For every pixel, sums the four local differences over the (2r + 1)^2 window
// clipped to the image (the outermost rows and columns contribute nothing)
// and estimates with the diagonal sums scaled by 71 / 100 and the contrast
// limit 2 * (2r + 1)^2 * `level`. The code goes into the low 7 bits of
// `orientation` (bit 7 is kept); the unreliability replaces `image`, every
// value computed from the input. The radius is clamped to 0..8192; the cost
// does not depend on it. False (nothing changed) when the sizes differ.
bool OrientationField(Image2D& image, Image2D& orientation, int32_t radius, uint8_t level);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTATION_FIELD_H_
