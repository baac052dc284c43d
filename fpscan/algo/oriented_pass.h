// One in-place pass of oriented smoothing, shared by the smoothing and the
// ridge repair: it keeps copies of the 13 rows around the current one so that
// every value read is the one from the start of the pass.
#ifndef QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
#define QZ_FPSCAN_ALGO_ORIENTED_PASS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/oriented_smoothing.h"

namespace qz::fpalgo {

class OrientedPass {
 public:
  explicit OrientedPass(Image2D& image)
      : image_(image), w_(image.width()), h_(image.height()), kernels_(OrientedKernelTable()) {
    ring_.resize(static_cast<size_t>(kRingRows) * static_cast<size_t>(w_));
  }

  // code_at(x, y) gives the code a pixel is smoothed with, or a negative
  // value to leave it unchanged.
  template <typename CodeAt>
  void Run(CodeAt&& code_at) {
    int32_t copied = 0;
    for (int32_t y = 0; y < h_; ++y) {
      for (; copied < h_ && copied <= y + kKernelReach; ++copied) {
        std::copy_n(image_[copied], w_, RingRow(copied));
      }
      uint8_t* out = image_[y];
      for (int32_t x = 0; x < w_; ++x) {
        const int32_t code = code_at(x, y);
        if (code >= 0) out[x] = Value(x, y, code);
      }
    }
  }

 private:
  static constexpr int32_t kRingRows = 2 * kKernelReach + 1;

  uint8_t* RingRow(int32_t k) { return ring_.data() + static_cast<size_t>(k % kRingRows) * static_cast<size_t>(w_); }
  const uint8_t* Row(int32_t k) const {
    return ring_.data() + static_cast<size_t>(k % kRingRows) * static_cast<size_t>(w_);
  }

  uint8_t Value(int32_t x, int32_t y, int32_t code) const {
    if (code >= 120) return NeighbourhoodMean(x, y);
    const OrientedKernel& kernel = kernels_[static_cast<size_t>(code)];
    const bool interior = x >= kKernelReach && x < w_ - kKernelReach && y >= kKernelReach && y < h_ - kKernelReach;
    int64_t sum = int64_t{kernel.centre} * Row(y)[x];
    int64_t divisor = kernel.centre;
    for (int32_t i = 0; i < kernel.count; ++i) {
      const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
      if (interior) {
        sum += int64_t{tap.weight} * (Row(y + tap.dy)[x + tap.dx] + Row(y - tap.dy)[x - tap.dx]);
        continue;
      }
      for (int32_t sign : {1, -1}) {
        const int32_t px = x + sign * tap.dx, py = y + sign * tap.dy;
        if (px < 0 || px >= w_ || py < 0 || py >= h_) continue;
        sum += int64_t{tap.weight} * Row(py)[px];
        divisor += tap.weight;
      }
    }
    if (interior) divisor = kKernelTotal;
    return static_cast<uint8_t>(sum / divisor);
  }

  uint8_t NeighbourhoodMean(int32_t x, int32_t y) const {
    int32_t sum = 0, count = 0;
    for (int32_t py = std::max(y - 1, 0); py <= std::min(y + 1, h_ - 1); ++py) {
      for (int32_t px = std::max(x - 1, 0); px <= std::min(x + 1, w_ - 1); ++px) {
        sum += Row(py)[px];
        ++count;
      }
    }
    return static_cast<uint8_t>(sum / count);
  }

  Image2D& image_;
  int32_t w_;
  int32_t h_;
  const std::array<OrientedKernel, 120>& kernels_;
  std::vector<uint8_t> ring_;
};

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
