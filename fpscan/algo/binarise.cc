#include "fpscan/algo/binarise.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/enhance.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kMixedLow = 9;      // one black pixel in a 3 x 3 window
constexpr int32_t kMixedHigh = 2286;  // one white pixel less than all nine

// The 3 x 3 window sum at an inner pixel.
int32_t WindowSum3x3(const Image2D& image, int32_t y, int32_t x) {
  int32_t sum = 0;
  for (int32_t py = y - 1; py <= y + 1; ++py) {
    for (int32_t px = x - 1; px <= x + 1; ++px) sum += image[py][px];
  }
  return sum;
}

bool Mixed(int32_t sum) {
  return sum >= kMixedLow && sum <= kMixedHigh;
}

bool InFrame(const Image2D& image, int32_t y, int32_t x) {
  return y >= 1 && y <= image.height() - 2 && x >= 1 && x <= image.width() - 2;
}

Image2D LocalMeans(const Image2D& image, int32_t radius) {
  Image2D means = image;
  BoxMean(means, radius);
  return means;
}

}  // namespace

const std::array<int32_t, 120>& OrientationWeightTable() {
  static const std::array<int32_t, 120> table = [] {
    constexpr int32_t kFirst[31] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                    88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};
    std::array<int32_t, 120> t{};
    for (int32_t i = 0; i <= 30; ++i) t[static_cast<size_t>(i)] = kFirst[i];
    for (int32_t i = 31; i < 60; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(60 - i)];
    for (int32_t i = 60; i < 120; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 60)];
    return t;
  }();
  return table;
}

void BinariseLocalMean(Image2D& image, int32_t radius) {
  const int32_t w = image.width();
  WindowSums<uint8_t, 1> window(w, image.height(), radius);
  window.Run([&](int32_t k, auto& values) { std::copy_n(image[k], w, values[0]); },
             [&](int32_t y, const WindowRow<1>& sums) {
               uint8_t* row = image[y];
               for (int32_t x = 0; x < w; ++x) row[x] = row[x] >= sums.Sum(0, x) / sums.Count(x) ? 255 : 0;
             });
}

bool BinariseDualMean(const Image2D& source, Image2D& destination, int32_t radius_a, int32_t radius_b) {
  if (!source.SameSize(destination)) return false;
  const Image2D means_b = LocalMeans(source, radius_b);
  CopyImage2D(source, destination);
  BoxMean(destination, radius_a);
  for (int32_t y = 0; y < source.height(); ++y) {
    for (int32_t x = 0; x < source.width(); ++x) {
      const int32_t level = (destination[y][x] + means_b[y][x]) >> 1;
      destination[y][x] = source[y][x] >= level ? 255 : 0;
    }
  }
  return true;
}

bool RidgeEdgeDensity(Image2D& image, const Image2D& orientation, int32_t radius) {
  if (!image.SameSize(orientation)) return false;
  const int32_t w = image.width(), h = image.height();
  Image2D map = AllocImage2D(w, h).value();
  const auto& weights = OrientationWeightTable();
  WindowSums<uint8_t, 2> window(w, h, radius);
  window.Run(
      [&](int32_t k, auto& values) {
        for (int32_t x = 0; x < w; ++x) {
          const bool counted = InFrame(image, k, x) && (orientation[k][x] & kBackgroundBit) == 0;
          values[0][x] = counted ? 1 : 0;
          values[1][x] = counted && Mixed(WindowSum3x3(image, k, x)) ? 1 : 0;
        }
      },
      [&](int32_t y, const WindowRow<2>& sums) {
        for (int32_t x = 0; x < w; ++x) {
          const int64_t counted = sums.Sum(0, x), edges = sums.Sum(1, x);
          const int32_t code = orientation[y][x] & 0x7F;
          const int64_t weight = code < 120 ? weights[static_cast<size_t>(code)] : 100;
          map[y][x] = counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted * weight / 100);
        }
      });
  CopyImage2D(map, image);
  return true;
}

bool BinariseByDensity(Image2D& image, const Image2D& density, const DensityRadii& radii) {
  if (!image.SameSize(density)) return false;
  const Image2D small = LocalMeans(image, radii.radius_small);
  const Image2D mid = LocalMeans(image, radii.radius_mid);
  const Image2D large = LocalMeans(image, radii.radius_large);
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      const uint8_t d = density[y][x];
      const uint8_t mean = d >= radii.level_high ? small[y][x] : d >= radii.level_low ? mid[y][x] : large[y][x];
      image[y][x] = image[y][x] >= mean ? 255 : 0;
    }
  }
  return true;
}

bool Binarise(Image2D& image, Image2D& work, const Image2D& orientation, const BinariseSettings& settings) {
  if (!image.SameSize(work) || !image.SameSize(orientation)) return false;
  if (!settings.adaptive) {
    BinariseLocalMean(image, settings.radii.radius_mid);
    return true;
  }
  BinariseDualMean(image, work, settings.radii.radius_small, settings.radii.radius_large);
  RidgeEdgeDensity(work, orientation, settings.edge_radius);
  BoxMean(work, settings.density_radius);
  return BinariseByDensity(image, work, settings.radii);
}

void Majority3x3(Image2D& image) {
  const int32_t w = image.width(), h = image.height();
  if (w == 0) return;
  // Rows above and at the current one, as they were before filtering.
  std::vector<uint8_t> above(image[0], image[0] + w), current(static_cast<size_t>(w));
  for (int32_t y = 1; y < h - 1; ++y) {
    std::copy_n(image[y], w, current.begin());
    for (int32_t x = 1; x < w - 1; ++x) {
      int32_t sum = 0;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        sum += above[static_cast<size_t>(x + dx)] + current[static_cast<size_t>(x + dx)] + image[y + 1][x + dx];
      }
      image[y][x] = sum >= 1152 ? 255 : 0;
    }
    std::swap(above, current);
  }
  for (int32_t y = 0; y < h; ++y) {
    image[y][0] = 255;
    image[y][w - 1] = 255;
  }
  std::fill_n(image[0], w, 255);
  std::fill_n(image[h - 1], w, 255);
}

uint8_t RidgeDensity(const Image2D& binary, const Image2D& orientation) {
  if (!binary.SameSize(orientation)) return 0;
  int64_t counted = 0, edges = 0;
  for (int32_t y = 1; y < binary.height() - 1; ++y) {
    for (int32_t x = 1; x < binary.width() - 1; ++x) {
      if ((orientation[y][x] & kBackgroundBit) != 0) continue;
      ++counted;
      if (Mixed(WindowSum3x3(binary, y, x))) ++edges;
    }
  }
  return counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted);
}

}  // namespace qz::fpalgo
