// The block orientation field: one ridge orientation and unreliability per
// 16 x 16 pixel block of the enhanced image, and the test that marks blocks
// with too little reliable ridge area around them as background.
#ifndef QZ_FPSCAN_ALGO_BLOCK_ORIENTATION_H_
#define QZ_FPSCAN_ALGO_BLOCK_ORIENTATION_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline constexpr int32_t kBlockSide = 16;
inline constexpr uint8_t kBlockBackground = 255;

struct BlockField {
  int32_t cols = 0;  // image width / 16
  int32_t rows = 0;  // image height / 16
  // Row-major, cols x rows each: the code 0..119, 127 undefined or 255
  // background; the unreliability 0..255 (255 least reliable).
  std::vector<uint8_t> code;
  std::vector<uint8_t> unreliability;

  size_t Index(int32_t row, int32_t col) const { return static_cast<size_t>(row) * static_cast<size_t>(cols) + col; }
};

// Sums the four local differences over each block (pixels beyond the last
// whole block belong to none), pools each block with its clipped 3 x 3 block
// neighbourhood, averages (the diagonal sums also scaled by 71 / 100) and
// estimates with the contrast limit 512 * `level`. An image narrower or lower
// than one block gives an empty field.
BlockField BlockOrientation(const Image2D& image, uint8_t level);

// Marks as background (255) every block of whose clipped 3 x 3 neighbourhood
// (itself included) at most 4 blocks have an unreliability below `level`.
void BlockBackground(BlockField& field, uint8_t level);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_BLOCK_ORIENTATION_H_
