#include "fpscan/algo/skeleton.h"

namespace qz::fpalgo {
namespace {

// Round the pixel from north, clockwise.
constexpr int32_t kRingDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int32_t kRingDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
// Tracing order: north, east, south, west, north-east, south-east, south-west, north-west.
constexpr int32_t kTraceDx[8] = {0, 1, 0, -1, 1, 1, -1, -1};
constexpr int32_t kTraceDy[8] = {-1, 0, 1, 0, -1, 1, 1, -1};

bool Inside(const Image2D& image, int32_t x, int32_t y) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

bool Black(const Image2D& image, int32_t x, int32_t y) {
  return Inside(image, x, y) && image[y][x] == 0;
}

}  // namespace

int32_t NeighbourTransitions(const Image2D& image, int32_t y, int32_t x) {
  int32_t transitions = 0;
  for (int32_t i = 0; i < 8; ++i) {
    const int32_t j = (i + 1) % 8;
    if (!Black(image, x + kRingDx[i], y + kRingDy[i]) && Black(image, x + kRingDx[j], y + kRingDy[j])) ++transitions;
  }
  return transitions;
}

int32_t CrossingNumber(const Image2D& image, int32_t y, int32_t x) {
  if (!Black(image, x, y)) return -1;
  return NeighbourTransitions(image, y, x);
}

std::optional<PixelPoint> NextRidgePixel(const Image2D& image, PixelPoint p) {
  for (int32_t i = 0; i < 8; ++i) {
    if (Black(image, p.x + kTraceDx[i], p.y + kTraceDy[i])) return PixelPoint{p.x + kTraceDx[i], p.y + kTraceDy[i]};
  }
  return std::nullopt;
}

void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Image2D& image) {
  if (x0 == x1 && y0 == y1) return;
  if (Inside(image, x1, y1)) image[y1][x1] = 0;
  WalkLine(x0, y0, x1, y1, [&](int32_t x, int32_t y) {
    if (Inside(image, x, y)) image[y][x] = 0;
    return true;
  });
}

bool LineBlocked(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const Image2D& image) {
  if (x0 == x1 && y0 == y1) return true;
  bool blocked = false;
  WalkLine(x0, y0, x1, y1, [&](int32_t x, int32_t y) {
    blocked = !(x == x0 && y == y0) && Black(image, x, y);
    return !blocked;
  });
  return blocked;
}

void SetPixels(Image2D& image, const std::vector<PixelPoint>& points, uint8_t value) {
  for (const PixelPoint& p : points) {
    if (Inside(image, p.x, p.y)) image[p.y][p.x] = value;
  }
}

RidgeTrace TraceRidge(Image2D& image, PixelPoint start, int32_t max_steps, int32_t margin) {
  RidgeTrace trace;
  trace.end = start;
  while (trace.steps() < max_steps) {
    const PixelPoint p = trace.end;
    if (p.x < margin || p.y < margin || p.x > image.width() - 1 - margin || p.y > image.height() - 1 - margin) break;
    if (CrossingNumber(image, p.y, p.x) != 1) break;
    const std::optional<PixelPoint> next = NextRidgePixel(image, p);
    if (!next) break;
    image[p.y][p.x] = 255;
    trace.erased.push_back(p);
    trace.end = *next;
  }
  return trace;
}

}  // namespace qz::fpalgo
