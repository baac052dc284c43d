/*
 * Primitives for reading and editing a thin ridge drawing in place. NeighbourTransitions
 * classifies a pixel by its surroundings, NextRidgePixel picks where to go from it, and TraceRidge
 * alternates the two while erasing behind itself. DrawLine and LineBlocked share the path of
 * WalkLine, so a line tested with one covers the pixels drawn by the other. Coordinates outside
 * the image read as white and are not written.
 */
#include "fpscan/algo/skeleton.h"

#include <bit>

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
  // Bit i is the i-th neighbour round the ring (black 1); a transition is a
  // white neighbour followed by a black one.
  uint32_t ring = 0;
  if (x >= 1 && y >= 1 && x < image.width() - 1 && y < image.height() - 1) {
    const uint8_t* rows[3] = {image[y - 1], image[y], image[y + 1]};
    for (uint32_t i = 0; i < 8; ++i) ring |= static_cast<uint32_t>(rows[1 + kRingDy[i]][x + kRingDx[i]] == 0) << i;
  } else {
    for (uint32_t i = 0; i < 8; ++i) ring |= static_cast<uint32_t>(Black(image, x + kRingDx[i], y + kRingDy[i])) << i;
  }
  // Bit i now holds neighbour i + 1, with north wrapped to bit 7. Black at north, south-east and
  // south-west is 0x29, shifted 0x94, and three bits of that sit over white: 3. Black north and
  // north-east touch and count once.
  const uint32_t following = (ring >> 1) | ((ring & 1) << 7);
  return std::popcount(~ring & following & 0xFFu);
}

int32_t CrossingNumber(const Image2D& image, int32_t y, int32_t x) {
  if (!Black(image, x, y)) return -1;
  return NeighbourTransitions(image, y, x);
}

// Direct neighbours come before diagonal ones so that the corner pixel of a staircase is visited,
// not skipped and left behind.
std::optional<PixelPoint> NextRidgePixel(const Image2D& image, PixelPoint p) {
  for (int32_t i = 0; i < 8; ++i) {
    if (Black(image, p.x + kTraceDx[i], p.y + kTraceDy[i])) return PixelPoint{p.x + kTraceDx[i], p.y + kTraceDy[i]};
  }
  return std::nullopt;
}

void DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Image2D& image) {
  if (x0 == x1 && y0 == y1) return;
  // WalkLine leaves out the end pixel, so it is set here.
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
    // The walk stops at the first black pixel, so the last value assigned is the answer.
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
    // Erasing the pixel keeps the walk from turning back and leaves the next one with a single way
    // on. A lone line of six pixels yields five erased and the sixth as the end, still black, so
    // setting the erased list to 0 restores the ridge.
    image[p.y][p.x] = 255;
    trace.erased.push_back(p);
    trace.end = *next;
  }
  return trace;
}

}  // namespace qz::fpalgo
