// Smoothing along the ridge orientation: a table of line kernels, one per
// orientation code, and the pass that replaces every pixel by its weighted
// mean along the kernel of its code.
#ifndef QZ_FPSCAN_ALGO_ORIENTED_SMOOTHING_H_
#define QZ_FPSCAN_ALGO_ORIENTED_SMOOTHING_H_

#include <array>
#include <cstdint>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline constexpr int32_t kKernelMaxTaps = 15;
inline constexpr int32_t kKernelReach = 6;       // |dx|, |dy| of any tap
inline constexpr int32_t kKernelTotal = 112211;  // centre + 2 * taps, 11 * 10201

struct KernelTap {
  int32_t dx = 0;
  int32_t dy = 0;  // dy < 0, or dy == 0 and dx < 0
  int32_t weight = 0;
};

// The line kernel of one orientation: a tap stands for the two pixels
// (x + dx, y + dy) and (x - dx, y - dy), both with its weight.
struct OrientedKernel {
  int32_t centre = 0;
  int32_t count = 0;  // 5..15
  std::array<KernelTap, kKernelMaxTaps> taps{};
};

// The kernels of codes 0..119: the overlap of each pixel with a strip one
// pixel wide and 11 long along the code, in 1/10201 of a pixel, so that
// centre + 2 * (tap weights) == kKernelTotal. Built once, never written.
const std::array<OrientedKernel, 120>& OrientedKernelTable();

// Every pixel becomes its oriented value for the low 7 bits of its
// orientation byte (bit 7 is ignored): the kernel mean over the pixels inside
// the image, or the mean of the clipped 3 x 3 neighbourhood for a code of 120
// or more (127, undefined). Every value read is the one before the call.
// False (nothing changed) when the sizes differ.
bool SmoothAlongOrientation(Image2D& image, const Image2D& orientation);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTED_SMOOTHING_H_
