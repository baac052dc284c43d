// Binarisation of the enhanced grey image into black ridges (0) on white
// (255), against local means of the image, and the measures of the binary
// image that go with it: the ridge-edge density map, the 3 x 3 majority
// filter and the ridge density figure. Every local mean is the truncated mean
// over the (2r + 1)^2 window clipped to the image, taken over the image as it
// was when the operation started.
#ifndef QZ_FPSCAN_ALGO_BINARISE_H_
#define QZ_FPSCAN_ALGO_BINARISE_H_

#include <array>
#include <cstdint>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {

// Percentages by orientation code: 100 along the axes, 78 around the diagonals.
const std::array<int32_t, 120>& OrientationWeightTable();

// Each pixel becomes 255 when it is at least its local mean of radius r, else 0.
void BinariseLocalMean(Image2D& image, int32_t radius);

// destination = 255 where source >= (mean of radius a + mean of radius b) / 2
// (the sum shifted right by one), else 0. False when the sizes differ.
bool BinariseDualMean(const Image2D& source, Image2D& destination, int32_t radius_a, int32_t radius_b);

// Replaces the binary `image` by its ridge-edge density map: over the window
// of radius r, F counts the foreground pixels (bit 7 of `orientation` clear)
// inside the one-pixel frame and E those of them whose 3 x 3 window sum lies
// in 9..2286; the value is 0 when F is 0, else (E * 255 / F) * weight / 100
// with the weight of the pixel's orientation code (100 for codes 120 and up).
// False when the sizes differ.
bool RidgeEdgeDensity(Image2D& image, const Image2D& orientation, int32_t radius);

// One row of that map from the window counts F (`counted`) and E (`edges`),
// E * 255 below 2^31, and the row's orientation bytes, computed at `level`.
void EdgeDensityRow(const int32_t* counted, const int32_t* edges, const uint8_t* orientation, int32_t width,
                    uint8_t* out, SimdLevel level);

struct DensityRadii {
  uint8_t level_high = 130;  // map values from here on use radius_small
  uint8_t level_low = 115;   // from here to level_high use radius_mid
  int32_t radius_small = 3;
  int32_t radius_mid = 5;
  int32_t radius_large = 7;  // below level_low
};

// Each pixel of `image` becomes 255 when it is at least its local mean of the
// radius that `density` selects at that pixel, else 0. False when the sizes differ.
bool BinariseByDensity(Image2D& image, const Image2D& density, const DensityRadii& radii);

struct BinariseSettings {
  bool adaptive = true;
  DensityRadii radii;
  int32_t edge_radius = 16;     // window of the ridge-edge density
  int32_t density_radius = 16;  // box mean of the density map
};

// The binarisation step of extraction: adaptive (dual-mean binarisation into
// `work`, its ridge-edge density, smoothed, selecting the mean radius per
// pixel), or the local mean of radius_mid. `work` is scratch. False when the
// sizes differ.
bool Binarise(Image2D& image, Image2D& work, const Image2D& orientation, const BinariseSettings& settings);

// Pixels inside the frame become 255 when their 3 x 3 window sum is at least
// 1152 (five white pixels), else 0; the outermost rows and columns become 255.
void Majority3x3(Image2D& image);

// Over the foreground pixels inside the frame, the share (times 255) of those
// whose 3 x 3 window holds both black and white; 0 when there are none or the
// sizes differ.
uint8_t RidgeDensity(const Image2D& binary, const Image2D& orientation);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_BINARISE_H_
