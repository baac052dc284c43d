// Walking a one-pixel ridge skeleton (black 0 on white 255): the crossing
// number, the next pixel of a trace, straight lines, and a trace that erases
// the pixels it leaves and can put them back.
#ifndef QZ_FPSCAN_ALGO_SKELETON_H_
#define QZ_FPSCAN_ALGO_SKELETON_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

struct PixelPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The number of white-to-black steps going round north, north-east, ...,
// north-west and back to north from the pixel (1 at a ridge end, 3 at a
// bifurcation), without looking at the pixel itself. Neighbours outside the
// image count as white.
int32_t NeighbourTransitions(const Image2D& image, int32_t y, int32_t x);

// -1 when the pixel is not black (most are not: the stages ask it of every
// pixel, so that answer takes no call); else NeighbourTransitions.
inline int32_t CrossingNumber(const Image2D& image, int32_t y, int32_t x) {
  if (x < 0 || y < 0 || x >= image.width() || y >= image.height() || image[y][x] != 0) return -1;
  return NeighbourTransitions(image, y, x);
}

// The first black neighbour in the order north, east, south, west,
// north-east, south-east, south-west, north-west; nullopt when there is none.
std::optional<PixelPoint> NextRidgePixel(const Image2D& image, PixelPoint p);

// Calls visit(x, y) for the pixels of the straight line from (x0, y0)
// (included) to (x1, y1) (excluded), one per step along the longer axis (the
// y axis on a tie); the other coordinate follows an accumulator that gains
// 100 * (shorter difference) / |longer difference| per step and moves it by
// one at +-50. Nothing for two equal points.
template <typename Visit>
void WalkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Visit&& visit) {
  const int32_t dx = x1 - x0, dy = y1 - y0;
  const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  if (adx == 0 && ady == 0) return;
  const bool along_y = ady >= adx;
  const int32_t steps = along_y ? ady : adx;
  const int32_t major_step = (along_y ? dy : dx) < 0 ? -1 : 1;
  const int32_t slope = 100 * (along_y ? dx : dy) / steps;
  int32_t major = along_y ? y0 : x0, minor = along_y ? x0 : y0, accumulator = 0;
  for (int32_t i = 0; i < steps; ++i) {
    if (along_y) {
      if (!visit(minor, major)) return;
    } else if (!visit(major, minor)) {
      return;
    }
    major += major_step;
    accumulator += slope;
    if (accumulator >= 50) {
      accumulator -= 100;
      ++minor;
    } else if (accumulator <= -50) {
      accumulator += 100;
      --minor;
    }
  }
}

// Sets the end pixel and the walked pixels to 0 (those inside the image).
void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Image2D& image);

// True when a walked pixel other than the start is black (the end pixel
// itself is not walked); true for two equal points.
bool LineBlocked(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Image2D& image);

// Sets every listed pixel inside the image to `value`.
void SetPixels(Image2D& image, const std::vector<PixelPoint>& points, uint8_t value);

// A trace along a ridge from `start`: while the current pixel lies in rows
// and columns margin..side - 1 - margin, has crossing number 1 and a black
// neighbour, and fewer than `max_steps` steps were made, it erases the
// current pixel, records it and moves on. `erased` lists the recorded pixels.
struct RidgeTrace {
  std::vector<PixelPoint> erased;
  PixelPoint end;
  int32_t steps() const { return static_cast<int32_t>(erased.size()); }
};
RidgeTrace TraceRidge(Image2D& image, PixelPoint start, int32_t max_steps, int32_t margin);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_SKELETON_H_
