// Image builders shared by the extraction tests.
#ifndef QZ_FPSCAN_ALGO_TESTS_IMAGE_FIXTURES_H_
#define QZ_FPSCAN_ALGO_TESTS_IMAGE_FIXTURES_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline Image2D MakeImage(int32_t w, int32_t h, const std::function<int32_t(int32_t x, int32_t y)>& value) {
  Image2D image = AllocImage2D(w, h).value();
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) image[y][x] = static_cast<uint8_t>(value(x, y));
  }
  return image;
}

inline Image2D RandomImage(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 random(seed);
  return MakeImage(w, h, [&](int32_t, int32_t) { return static_cast<int32_t>(random() % 256); });
}

// Ridges running along `code` (1.5-degree units from the x axis towards the
// y axis) with the given period in pixels.
inline Image2D RidgePattern(int32_t w, int32_t h, double code, double period) {
  const double angle = code * std::numbers::pi / 120.0;
  const double nx = -std::sin(angle), ny = std::cos(angle);
  return MakeImage(w, h, [&](int32_t x, int32_t y) {
    return static_cast<int32_t>(std::lround(128 + 100 * std::cos(2 * std::numbers::pi * (x * nx + y * ny) / period)));
  });
}

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_TESTS_IMAGE_FIXTURES_H_
