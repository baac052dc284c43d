// Thinning of a binary ridge image (black 0 on white 255) to ridges one pixel
// wide, by two alternating sub-passes that peel pixels off the ridge sides
// according to a table of 8-neighbourhood codes.
#ifndef QZ_FPSCAN_ALGO_THINNING_H_
#define QZ_FPSCAN_ALGO_THINNING_H_

#include <array>
#include <cstdint>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {

// 1 for the neighbourhood codes whose centre pixel is removed.
const std::array<uint8_t, 256>& ThinningTable();

// At most `max_passes` passes of two sub-passes over rows 1..h - 2 and
// columns 1..w - 2, each judging every pixel on the image as it was at the
// start of the sub-pass; a row in which a sub-pass removed nothing is skipped
// by that sub-pass from then on, until a removal in the row. Stops after a
// pass that removed nothing. Returns the passes run.
int32_t ThinRidges(Image2D& image, int32_t max_passes);

// One row of a sub-pass: the black pixels of columns 1..width - 2 of `centre`
// whose code (`north`, `centre` and `south` being the rows as the sub-pass
// found them, `west` the column step -1 or 1 that the code's west takes) the
// table removes become 255 in `out`. Whether any did.
bool ThinRow(const uint8_t* north, const uint8_t* centre, const uint8_t* south, int32_t west, int32_t width,
             uint8_t* out, SimdLevel level);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_THINNING_H_
