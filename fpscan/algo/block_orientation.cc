/*
 * Reads the image once to gather difference sums per block, then pools neighbourhoods from those
 * sums alone. BlockOrientation fills the codes and unreliabilities of a BlockField, and
 * BlockBackground has to run after it, because it judges blocks by the stored unreliability and
 * overwrites only codes.
 */
#include "fpscan/algo/block_orientation.h"

#include <algorithm>
#include <array>

#include "fpscan/algo/orientation_estimate.h"

namespace qz::fpalgo {
namespace {

enum Line { kHorizontal, kFalling, kVertical, kRising, kLines };

using LineSums = std::array<int64_t, kLines>;

// Only whole blocks are covered: at width 40 there are 2 columns and x stops before 32, which
// keeps x / 16 below cols.
std::vector<LineSums> SumPerBlock(const Image2D& image, int32_t cols, int32_t rows) {
  std::vector<LineSums> sums(static_cast<size_t>(cols) * static_cast<size_t>(rows), LineSums{});
  const int32_t w = image.width();
  std::array<std::vector<uint16_t>, kLines> diff;
  for (auto& d : diff) d.resize(static_cast<size_t>(w));
  const int32_t covered_cols = cols * kBlockSide;
  for (int32_t y = 1; y < std::min(image.height() - 1, rows * kBlockSide); ++y) {
    LocalDifferencesRow(image, y, diff[kHorizontal].data(), diff[kFalling].data(), diff[kVertical].data(),
                        diff[kRising].data());
    LineSums* block_row = &sums[static_cast<size_t>(y / kBlockSide) * static_cast<size_t>(cols)];
    for (int32_t x = 1; x < std::min(w - 1, covered_cols); ++x) {
      LineSums& block = block_row[x / kBlockSide];
      for (int line = 0; line < kLines; ++line) block[line] += diff[line][static_cast<size_t>(x)];
    }
  }
  return sums;
}

}  // namespace

BlockField BlockOrientation(const Image2D& image, uint8_t level) {
  BlockField field;
  field.cols = image.width() / kBlockSide;
  field.rows = image.height() / kBlockSide;
  const size_t blocks = static_cast<size_t>(field.cols) * static_cast<size_t>(field.rows);
  field.code.assign(blocks, kOrientationUndefined);
  field.unreliability.assign(blocks, 255);
  // Leaving here keeps SumPerBlock from indexing an empty vector when there are rows but no
  // columns.
  if (blocks == 0) return field;

  const std::vector<LineSums> sums = SumPerBlock(image, field.cols, field.rows);
  const int64_t contrast_limit = 512 * int64_t{level};
  for (int32_t i = 0; i < field.rows; ++i) {
    for (int32_t j = 0; j < field.cols; ++j) {
      LineSums pooled{};
      int64_t n = 0;
      for (int32_t bi = std::max(i - 1, 0); bi <= std::min(i + 1, field.rows - 1); ++bi) {
        for (int32_t bj = std::max(j - 1, 0); bj <= std::min(j + 1, field.cols - 1); ++bj) {
          const LineSums& block = sums[field.Index(bi, bj)];
          for (int line = 0; line < kLines; ++line) pooled[line] += block[line];
          // n counts the blocks present, 9 inside the field but fewer at its border, so every
          // estimate meets the contrast limit on the same per-block scale.
          ++n;
        }
      }
      // Multiplying by 71 before the single division loses less to truncation: a diagonal sum of
      // 1000 over 4 blocks gives 71000 / 400 = 177.
      const OrientationEstimate estimate =
          OrientationFromDifferences(pooled[kHorizontal] / n, pooled[kFalling] * 71 / (100 * n),
                                     pooled[kVertical] / n, pooled[kRising] * 71 / (100 * n), contrast_limit);
      field.code[field.Index(i, j)] = static_cast<uint8_t>(estimate.code);
      field.unreliability[field.Index(i, j)] = static_cast<uint8_t>(estimate.unreliability);
    }
  }
  return field;
}

// Unreliability is only read here, so the scan order cannot affect the result. A corner block sees
// at most 4 blocks and therefore always becomes background.
void BlockBackground(BlockField& field, uint8_t level) {
  for (int32_t i = 0; i < field.rows; ++i) {
    for (int32_t j = 0; j < field.cols; ++j) {
      int32_t reliable = 0;
      for (int32_t bi = std::max(i - 1, 0); bi <= std::min(i + 1, field.rows - 1); ++bi) {
        for (int32_t bj = std::max(j - 1, 0); bj <= std::min(j + 1, field.cols - 1); ++bj) {
          if (field.unreliability[field.Index(bi, bj)] < level) ++reliable;
        }
      }
      if (reliable <= 4) field.code[field.Index(i, j)] = kBlockBackground;
    }
  }
}

}  // namespace qz::fpalgo
