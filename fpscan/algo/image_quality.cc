/*
 * Scores how much of a grey image has local contrast. The threshold depends on the mean variance
 * of all the blocks measured, so one pass gathers the variances and a second counts those above
 * it.
 */
#include "fpscan/algo/image_quality.h"

#include <algorithm>
#include <vector>

namespace qz::fpalgo {
namespace {

constexpr int32_t kBlock = 8;

// Variance of the 3x3-smoothed block whose top-left pixel is (x0, y0).
int64_t BlockVariance(std::span<const uint8_t> raw, int32_t width, int32_t x0, int32_t y0) {
  static constexpr int32_t kKernel[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  int32_t smoothed[kBlock * kBlock];
  int64_t sum = 0;
  for (int32_t y = 0; y < kBlock; ++y) {
    for (int32_t x = 0; x < kBlock; ++x) {
      int32_t acc = 0;
      for (int32_t j = -1; j <= 1; ++j) {
        const uint8_t* row = &raw[static_cast<size_t>(y0 + y + j) * width];
        for (int32_t i = -1; i <= 1; ++i) acc += kKernel[j + 1][i + 1] * row[x0 + x + i];
      }
      // The kernel weights add up to 16, so this shift brings the sum back to 0..255. The shifts
      // by 6 below divide by the block's 64 pixels.
      smoothed[y * kBlock + x] = acc >> 4;
      sum += acc >> 4;
    }
  }
  const int64_t mean = sum >> 6;
  int64_t squares = 0;
  for (int32_t v : smoothed) squares += (v - mean) * (v - mean);
  return squares >> 6;
}

}  // namespace

int32_t ImageQuality(int32_t width, int32_t height, std::span<const uint8_t> raw, int32_t* quality) {
  if (quality == nullptr || width < kQualityMinSide || height < kQualityMinSide || width > kQualityMaxSide ||
      height > kQualityMaxSide || raw.size() < static_cast<size_t>(width) * static_cast<size_t>(height)) {
    return kQualityBadImage;
  }
  // Leaving out the outer ring keeps the kernel, which reaches one pixel beyond a block, inside
  // the raster. The smallest side gives 24 / 8 - 2 = 1, so the block count is not zero when
  // divided by.
  const int32_t cols = width / kBlock - 2;
  const int32_t rows = height / kBlock - 2;
  std::vector<int64_t> variances;
  variances.reserve(static_cast<size_t>(cols) * rows);
  int64_t total = 0;
  for (int32_t r = 1; r <= rows; ++r) {
    for (int32_t c = 1; c <= cols; ++c) {
      variances.push_back(BlockVariance(raw, width, c * kBlock, r * kBlock));
      total += variances.back();
    }
  }
  const int64_t blocks = static_cast<int64_t>(variances.size());
  // An eighth of the mean variance, held to 125..400: a mean of 2000 gives 250. A flat image gets
  // 125 and so scores 0.
  const int64_t threshold = std::clamp<int64_t>(total / (8 * blocks), 125, 400);
  const int64_t above = std::count_if(variances.begin(), variances.end(), [&](int64_t v) { return v > threshold; });
  *quality = static_cast<int32_t>(above * 100 / blocks);
  return 0;
}

}  // namespace qz::fpalgo
