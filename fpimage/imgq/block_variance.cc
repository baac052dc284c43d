/*
 * Measures how much the smoothed grey levels vary inside the 8 x 8 blocks of an image and how that
 * differs between its sides. BlockVarianceStats walks the interior blocks once, keeping their
 * variances both in a list and in quadrant sums, and then goes through the list again, because the
 * bar for a busy block depends on the mean. DiagnosticQuality lowers a rating when the differences
 * found this way are large.
 */
#include "fpimage/imgq/block_variance.h"

#include <algorithm>
#include <vector>

namespace qz::imgq {
namespace {

// These two bound the bar for a busy block. A mean of 13 is raised to 50, so faint texture does
// not count; a mean of 5514 is lowered to 1500, so blocks of 3328 still do.
constexpr int32_t kMeanFloor = 50;
constexpr int32_t kMeanCeiling = 1500;
constexpr int32_t kLopsidedFrom = 50;
constexpr int32_t kLopsidedDifference = 8000;
constexpr int32_t kLopsidedQuality = 20;

// The variance of one block's smoothed pixels; the block is interior, so all
// neighbours lie inside the image.
uint32_t BlockVarianceAt(int32_t width, std::span<const uint8_t> image, int32_t column, int32_t row) {
  const auto at = [&](int32_t x, int32_t y) { return int32_t{image[static_cast<size_t>(y) * width + x]}; };
  int32_t smoothed[kBlockSide * kBlockSide];
  int32_t sum = 0;
  for (int32_t i = 0; i < kBlockSide; ++i) {
    for (int32_t j = 0; j < kBlockSide; ++j) {
      const int32_t x = column * kBlockSide + j;
      const int32_t y = row * kBlockSide + i;
      // The weights add up to 16, so the value stays within 0..255. With 255 in the left and
      // middle columns and 0 in the right one it is 12 x 255 / 16 = 191, rounded down.
      const int32_t value = (at(x - 1, y - 1) + 2 * at(x, y - 1) + at(x + 1, y - 1) + 2 * at(x - 1, y) + 4 * at(x, y) +
                             2 * at(x + 1, y) + at(x - 1, y + 1) + 2 * at(x, y + 1) + at(x + 1, y + 1)) /
                            16;
      smoothed[i * kBlockSide + j] = value;
      sum += value;
    }
  }
  const int32_t mean = sum / (kBlockSide * kBlockSide);
  uint32_t squares = 0;
  for (int32_t value : smoothed) squares += static_cast<uint32_t>((value - mean) * (value - mean));
  return squares / (kBlockSide * kBlockSide);
}

struct Quadrant {
  uint32_t sum = 0;
  uint32_t count = 0;
  // Needs a count above 0. The smallest accepted side has five blocks, whose interior indices 1, 2
  // and 3 leave one block on either side of the middle.
  int32_t Mean() const { return static_cast<int32_t>(sum / count); }
};

}  // namespace

void BinariseFixed(std::span<uint8_t> bytes, uint8_t threshold) {
  for (uint8_t& byte : bytes) byte = byte >= threshold ? 255 : 0;
}

std::optional<BlockVariance> BlockVarianceStats(int32_t width, int32_t height, std::span<const uint8_t> image) {
  if (width < kMinBlockImageSide || height < kMinBlockImageSide) return std::nullopt;
  const int32_t columns = width / kBlockSide;
  const int32_t rows = height / kBlockSide;
  // These limits also keep the 32-bit total in range: at most 80 x 78 = 6240 variances, none above
  // 255 x 255.
  if (columns - 2 > kMaxInteriorBlockColumns || rows - 2 > kMaxInteriorBlockRows) return std::nullopt;
  if (image.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) return std::nullopt;

  std::vector<uint32_t> variances;
  variances.reserve(static_cast<size_t>(columns - 2) * static_cast<size_t>(rows - 2));
  Quadrant upper_left, upper_right, lower_left, rest;
  uint32_t total = 0;
  for (int32_t row = 1; row <= rows - 2; ++row) {
    for (int32_t column = 1; column <= columns - 2; ++column) {
      const uint32_t variance = BlockVarianceAt(width, image, column, row);
      variances.push_back(variance);
      total += variance;
      const bool left = column<columns / 2, right = column> columns / 2;
      const bool top = row<rows / 2, bottom = row> rows / 2;
      Quadrant& quadrant = top && left ? upper_left : top && right ? upper_right : bottom && left ? lower_left : rest;
      quadrant.sum += variance;
      ++quadrant.count;
    }
  }

  BlockVariance stats;
  const uint32_t blocks = static_cast<uint32_t>(variances.size());
  stats.mean = static_cast<int32_t>(total / blocks);
  const uint32_t bar = static_cast<uint32_t>(std::clamp(stats.mean, kMeanFloor, kMeanCeiling));
  const auto busy = std::count_if(variances.begin(), variances.end(), [&](uint32_t v) { return v > bar; });
  stats.busyShare = static_cast<uint8_t>(static_cast<uint32_t>(busy) * 100 / blocks);
  stats.topMinusBottom = upper_left.Mean() + upper_right.Mean() - lower_left.Mean() - rest.Mean();
  stats.leftMinusRight = upper_left.Mean() + lower_left.Mean() - upper_right.Mean() - rest.Mean();
  return stats;
}

int32_t DiagnosticQuality(int32_t quality, const BlockVariance& binary) {
  const auto beyond = [](int32_t d) { return d > kLopsidedDifference || d < -kLopsidedDifference; };
  // A rating below 50 is kept, so a 7 is not raised to 20. A difference of exactly 8000 is still
  // accepted.
  if (quality >= kLopsidedFrom && (beyond(binary.topMinusBottom) || beyond(binary.leftMinusRight))) {
    return kLopsidedQuality;
  }
  return quality;
}

}  // namespace qz::imgq
