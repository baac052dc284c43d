/*
 * Turns integer vectors into directions, angles and lengths without floating point. The quantiser
 * and the table angle both reduce a vector to the ratio of its shorter to its longer side, look
 * that up within one octant and then mirror the result by the signs of dx and dy. The vector
 * functions take absolute values in 64 bits, so the most negative int32 does not overflow.
 */
#include "signing/recog/hmm_geometry.h"

#include "signing/recog/support.h"

namespace qz::recog {
namespace {

// Thresholds of 256 x tangent per octant, one table per direction count.
constexpr uint8_t kThresholds8[] = {106, 255};
constexpr uint8_t kThresholds16[] = {51, 171, 255};
constexpr uint8_t kThresholds32[] = {25, 78, 137, 213, 255};
constexpr uint8_t kThresholds256[] = {3,   9,   16,  22,  28,  35,  42,  48,  53,  62,  68,
                                      74,  81,  88,  95,  102, 110, 117, 125, 133, 141, 150,
                                      158, 167, 176, 185, 195, 205, 215, 226, 238, 250, 255};

}  // namespace

int32_t DirectionQuantizer(int32_t dx, int32_t dy, int32_t n) {
  const uint8_t* thresholds = kThresholds8;
  int32_t u = 1;
  if (n == 16) {
    thresholds = kThresholds16;
    u = 2;
  } else if (n == 32) {
    thresholds = kThresholds32;
    u = 4;
  } else if (n == 256) {
    thresholds = kThresholds256;
    u = 32;
  }
  if (dy == 0) return dx < 0 ? 4 * u : 0;
  if (dx == 0) return dy > 0 ? 2 * u : 6 * u;
  int64_t ax = dx < 0 ? -int64_t{dx} : dx;
  int64_t ay = dy < 0 ? -int64_t{dy} : dy;
  if (ax == ay) {
    if (dx > 0) return dy > 0 ? u : 7 * u;
    return dy > 0 ? 3 * u : 5 * u;
  }
  // Equal sides were handled above, so r is at most 255 and the closing 255 of each table ends the
  // search. For n = 16, (10, 4) gives r = 102 and index 1; (4, 10) mirrors it to 4 - 1 = 3.
  int64_t r = 256 * (ax < ay ? ax : ay) / (ax < ay ? ay : ax);
  int32_t i = 0;
  while (thresholds[i] < r) ++i;
  if (ax < ay) i = 2 * u - i;
  if (dx > 0 && dy > 0) return i;
  if (dx < 0 && dy > 0) return 4 * u - i;
  if (dx < 0) return 4 * u + i;
  // 8 * u would be one past the last index, so a vector just below +x wraps to 0.
  return i == 0 ? 0 : 8 * u - i;
}

int32_t CircularDiff(int32_t start, int32_t end, int32_t m) {
  int32_t d = end - start;
  if (d < 0) return d + m;
  if (d > m) return d - m;
  return d;
}

int32_t CircularDistance(int32_t a, int32_t b, int32_t m) {
  int32_t d = RecogAbs(b - a);
  return d > m / 2 ? m - d : d;
}

int32_t VectorAngle(int32_t dx, int32_t dy, const uint8_t* arctangent) {
  if (dx == 0 && dy == 0) return 0;
  int64_t ax = dx < 0 ? -int64_t{dx} : dx;
  int64_t ay = dy < 0 ? -int64_t{dy} : dy;
  int32_t angle = arctangent[(ax < ay ? ax : ay) * 128 / (ax < ay ? ay : ax)];
  if (ay > ax) angle = 90 - angle;
  if (dx > 0 && dy < 0) {
    angle = -angle;
  } else if (dx <= 0 && dy > 0) {
    angle = 180 - angle;
  } else if (dx <= 0 && dy <= 0) {
    angle -= 180;
  }
  return angle < 0 ? angle + 360 : angle;
}

int32_t HmmRoot(int32_t dx, int32_t dy) {
  int64_t ax = dx < 0 ? -int64_t{dx} : dx;
  int64_t ay = dy < 0 ? -int64_t{dy} : dy;
  int64_t s = ax * ax + ay * ay;
  if (s == 0) return 0;
  // (3, 4) starts at 4 + 3 / 2 = 5 and stops at once, since 25 / 5 = 5.
  int64_t d = (ax > ay ? ax : ay) + (ax > ay ? ay : ax) / 2;
  for (;;) {
    int64_t q = s / d;
    int64_t r = (d + q) / 2;
    if (q == r || q == r + 1) return static_cast<int32_t>(r);
    d = r;
  }
}

}  // namespace qz::recog
