// One in-place pass of oriented smoothing, shared by the smoothing and the
// ridge repair: it keeps copies of the 13 rows around the current one so that
// every value read is the one from the start of the pass.
#ifndef QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
#define QZ_FPSCAN_ALGO_ORIENTED_PASS_H_

#include <algorithm>
#include <array>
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
    // Each row is kept twice, kRingRows apart, so that the 13 rows around any
    // row lie one after the other and a tap is a fixed offset from its pixel.
    ring_.resize(2 * static_cast<size_t>(kRingRows) * static_cast<size_t>(w_));
    // Every kernel padded to the most taps with taps of weight 0 at the
    // centre, so that the interior sum runs a fixed number of steps.
    for (size_t code = 0; code < kernels_.size(); ++code) {
      const OrientedKernel& kernel = kernels_[code];
      FlatKernel& flat = flat_[code];
      flat.centre = static_cast<uint32_t>(kernel.centre);
      for (int32_t i = 0; i < kernel.count; ++i) {
        const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
        flat.offsets[static_cast<size_t>(i)] = tap.dy * static_cast<ptrdiff_t>(w_) + tap.dx;
        flat.weights[static_cast<size_t>(i)] = static_cast<uint32_t>(tap.weight);
      }
    }
  }

  // code_at(x, y) gives the code a pixel is smoothed with, or a negative
  // value to leave it unchanged.
  template <typename CodeAt>
  void Run(CodeAt&& code_at) {
    int32_t copied = 0;
    for (int32_t y = 0; y < h_; ++y) {
      for (; copied < h_ && copied <= y + kKernelReach; ++copied) {
        std::copy_n(image_[copied], w_, RingRow(copied));
        std::copy_n(image_[copied], w_, RingRow(copied) + static_cast<ptrdiff_t>(kRingRows) * w_);
      }
      uint8_t* out = image_[y];
      const bool interior_row = y >= kKernelReach && y < h_ - kKernelReach;
      const int32_t fast_begin = interior_row ? kKernelReach : w_;
      const int32_t fast_end = interior_row ? std::max(w_ - kKernelReach, fast_begin) : w_;
      auto edge = [&](int32_t x) {
        const int32_t code = code_at(x, y);
        if (code >= 0) out[x] = Value(x, y, code);
      };
      for (int32_t x = 0; x < fast_begin; ++x) edge(x);
      if (fast_begin < fast_end) {
        // Rows y - 6 .. y + 6 run on from the first copy of row y - 6.
        const uint8_t* centre =
            ring_.data() + static_cast<size_t>((y - kKernelReach) % kRingRows + kKernelReach) * static_cast<size_t>(w_);
        for (int32_t x = fast_begin; x < fast_end; ++x) {
          const int32_t code = code_at(x, y);
          if (code < 0) continue;
          out[x] = code >= 120 ? NeighbourhoodMean(x, y) : InteriorValue(centre + x, static_cast<size_t>(code));
        }
      }
      for (int32_t x = std::max(fast_end, fast_begin); x < w_; ++x) edge(x);
    }
  }

 private:
  static constexpr int32_t kRingRows = 2 * kKernelReach + 1;

  uint8_t* RingRow(int32_t k) { return ring_.data() + static_cast<size_t>(k % kRingRows) * static_cast<size_t>(w_); }
  const uint8_t* Row(int32_t k) const {
    return ring_.data() + static_cast<size_t>(k % kRingRows) * static_cast<size_t>(w_);
  }

  // Every tap inside the image: the divisor is the kernel's total, and the
  // sum (at most 112211 * 255) fits 32 bits.
  uint8_t InteriorValue(const uint8_t* p, size_t code) const {
    const FlatKernel& kernel = flat_[code];
    uint32_t sum = kernel.centre * p[0];
#pragma GCC unroll 15
    for (size_t i = 0; i < kKernelMaxTaps; ++i) {
      const ptrdiff_t offset = kernel.offsets[i];
      sum += kernel.weights[i] * static_cast<uint32_t>(p[offset] + p[-offset]);
    }
    return static_cast<uint8_t>(sum / kKernelTotal);
  }

  // The clipped kernel near the edges.
  uint8_t Value(int32_t x, int32_t y, int32_t code) const {
    if (code >= 120) return NeighbourhoodMean(x, y);
    const OrientedKernel& kernel = kernels_[static_cast<size_t>(code)];
    int64_t sum = int64_t{kernel.centre} * Row(y)[x];
    int64_t divisor = kernel.centre;
    for (int32_t i = 0; i < kernel.count; ++i) {
      const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
      for (int32_t sign : {1, -1}) {
        const int32_t px = x + sign * tap.dx, py = y + sign * tap.dy;
        if (px < 0 || px >= w_ || py < 0 || py >= h_) continue;
        sum += int64_t{tap.weight} * Row(py)[px];
        divisor += tap.weight;
      }
    }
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
  struct FlatKernel {
    uint32_t centre = 0;
    std::array<uint32_t, kKernelMaxTaps> weights{};
    std::array<ptrdiff_t, kKernelMaxTaps> offsets{};  // row stride times dy, plus dx
  };

  const std::array<OrientedKernel, 120>& kernels_;
  std::array<FlatKernel, 120> flat_{};
  std::vector<uint8_t> ring_;
};

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
