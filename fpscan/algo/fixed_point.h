// Integer geometry shared by the fingerprint algorithm: the read-only tables
// (arctangent, squares, sine and cosine in 1.5-degree units) and the helpers
// built on them. A direction is 0..239 for a full turn measured from the x axis
// towards the y axis (downwards); an orientation is 0..119 for a half turn.
#ifndef QZ_FPSCAN_ALGO_FIXED_POINT_H_
#define QZ_FPSCAN_ALGO_FIXED_POINT_H_

#include <array>
#include <cstdint>

namespace qz::fpalgo {

inline constexpr int32_t kFullTurn = 240;
inline constexpr int32_t kHalfTurn = 120;
inline constexpr int32_t kAtanSide = 50;
inline constexpr int32_t kSquaresSize = 8193;
inline constexpr int32_t kSqrtOverflow = 8193;

using AtanTableType = std::array<std::array<int32_t, kAtanSide>, kAtanSide>;

// [dy][dx] = floor(atan2(dy, dx) * 120 / pi + 0.5) for 0..49, with [0][0] = 60.
const AtanTableType& AtanTable();
// [i] = i * i for i = 0..8192.
const std::array<int32_t, kSquaresSize>& SquaresTable();
// 10000 * sin and cos of k * 1.5 degrees, rounded to the nearest integer.
const std::array<int32_t, kFullTurn>& SinTable();
const std::array<int32_t, kFullTurn>& CosTable();

// Mathematical remainders: the result is never negative (-1 gives 239 or 119).
constexpr int32_t ModDirection(int32_t value) {
  const int32_t r = value % kFullTurn;
  return r < 0 ? r + kFullTurn : r;
}
constexpr int32_t ModOrientation(int32_t value) {
  const int32_t r = value % kHalfTurn;
  return r < 0 ? r + kHalfTurn : r;
}

// The direction from (x0, y0) to (x1, y1), 0..239; equal points give 180.
int32_t DirectionTo(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// An odd integer close to sqrt(a^2 + b^2): floor of the root when that is odd,
// else one more. Arguments are taken as magnitudes; any above 8192, or a sum of
// squares of 8192^2 or more, gives 8193.
int32_t IntSqrt2(int32_t a, int32_t b);
int32_t IntSqrt3(int32_t a, int32_t b, int32_t c);

// Circular difference of two directions (0..120) and of two orientations (0..60).
constexpr int32_t DirectionDifference(int32_t d1, int32_t d2) {
  const int32_t d = d1 > d2 ? d1 - d2 : d2 - d1;
  return d > kHalfTurn ? kFullTurn - d : d;
}
constexpr int32_t OrientationDifference(int32_t o1, int32_t o2) {
  const int32_t d = o1 > o2 ? o1 - o2 : o2 - o1;
  return d > kHalfTurn / 2 ? kHalfTurn - d : d;
}

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_FIXED_POINT_H_
