// One in-place pass of oriented smoothing, shared by the smoothing and the
// ridge repair: it keeps copies of the 13 rows around the current one so that
// every value read is the one from the start of the pass. With AVX2, pixels
// whose kernels lie inside the image run in lanes, eight at a time along each
// run of one code.
#ifndef QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
#define QZ_FPSCAN_ALGO_ORIENTED_PASS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/oriented_smoothing.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {

// The code of a pixel that a pass leaves as it is.
inline constexpr uint8_t kLeavePixel = 255;

// How far past a row's interior the vector paths read.
inline constexpr int32_t kRowReadPast = 32;

// The kernels with their taps as offsets in an image of a given row stride.
struct FlatKernel {
  uint32_t centre = 0;
  int32_t count = 0;
  int32_t reachX = 0;  // the largest |dx| and |dy| of its taps
  int32_t reachY = 0;
  std::array<uint32_t, kKernelMaxTaps> weights{};
  std::array<ptrdiff_t, kKernelMaxTaps> offsets{};  // row stride times dy, plus dx
};
using FlatKernels = std::array<FlatKernel, 120>;

// Pixels begin..end - 1 of one row, every tap of whose kernels lies inside
// the image: `centre` points at column 0 of the row in rows laid out at the
// kernels' stride. The rows may be read up to kRowReadPast bytes past end +
// kKernelReach, the codes up to kRowReadPast past end. A pixel of code below
// 120 becomes its kernel's weighted mean, one of 120..254 the mean of its
// 3 x 3 neighbourhood, one of kLeavePixel keeps its value in `out`.
void SmoothInteriorRow(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride, const uint8_t* codes,
                       int32_t begin, int32_t end, uint8_t* out, SimdLevel level);

class OrientedPass {
 public:
  explicit OrientedPass(Image2D& image);

  // codes_of(y, codes) writes the codes of row y (image.width() bytes) as
  // SmoothInteriorRow reads them (what follows them is not read as codes),
  // and returns false when they are all kLeavePixel; it is called once per
  // row, in order, before the row is smoothed.
  template <typename CodesOf>
  void Run(CodesOf&& codes_of) {
    for (int32_t y = 0; y < h_; ++y) {
      CopyRowsFor(y);
      if (codes_of(y, codes_.data())) SmoothRow(y);
    }
  }

 private:
  static constexpr int32_t kRingRows = 2 * kKernelReach + 1;
  static constexpr int32_t kRingMargin = kKernelReach;

  void CopyRowsFor(int32_t y);
  void SmoothRow(int32_t y);
  // Column 0 of the copy of row k.
  uint8_t* RingRow(int32_t k) { return ring_.data() + (k % kRingRows) * stride_ + kRingMargin; }
  const uint8_t* Row(int32_t k) const { return ring_.data() + (k % kRingRows) * stride_ + kRingMargin; }
  // Column 0 of row y among the rows that run on from the first copy of row
  // `first` (up to first + kRingRows - 1).
  const uint8_t* RowAmong(int32_t first, int32_t y) const {
    return ring_.data() + (first % kRingRows + (y - first)) * stride_ + kRingMargin;
  }
  // The clipped kernel near the edges.
  uint8_t Value(int32_t x, int32_t y, int32_t code) const;
  uint8_t NeighbourhoodMean(int32_t x, int32_t y) const;

  Image2D& image_;
  int32_t w_;
  int32_t h_;
  ptrdiff_t stride_;  // of the kept rows: the width and the margins
  int32_t copied_ = 0;
  SimdLevel level_ = ActiveSimdLevel();
  const std::array<OrientedKernel, 120>& kernels_;
  FlatKernels flat_{};
  std::vector<uint8_t> ring_;
  std::vector<uint8_t> codes_;
};

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTED_PASS_H_
