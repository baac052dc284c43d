// Integer geometry shared by the fingerprint algorithm: the read-only tables
// (arctangent, squares, sine and cosine in 1.5-degree units) and the helpers
// built on them. A direction is 0..239 for a full turn measured from the x axis
// towards the y axis (downwards); an orientation is 0..119 for a half turn.
#ifndef QZ_FPSCAN_ALGO_FIXED_POINT_H_
#define QZ_FPSCAN_ALGO_FIXED_POINT_H_

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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

// The remainders above for values known to lie in -240..479 (a direction
// plus or minus another) and in 0..239: one comparison or two.
constexpr int32_t WrapDirection(int32_t value) {
  value += value < 0 ? kFullTurn : 0;
  return value >= kFullTurn ? value - kFullTurn : value;
}
constexpr int32_t WrapOrientation(int32_t value) {
  return value >= kHalfTurn ? value - kHalfTurn : value;
}

// The direction of the step (dx, dy), 0..239, looked up in `atan` (the
// AtanTable, for loops that fetch it once); no step gives 180.
inline int32_t StepDirection(const AtanTableType& atan, int64_t dx, int64_t dy) {
  uint64_t ax = static_cast<uint64_t>(dx < 0 ? -dx : dx);
  uint64_t ay = static_cast<uint64_t>(dy < 0 ? -dy : dy);
  // Both are halved together until both are below kAtanSide, that is as
  // often as the larger needs: m >> s < 50 exactly when m / 50 < 2^s.
  const int shift = std::bit_width(std::max(ax, ay) / kAtanSide);
  ax >>= shift;
  ay >>= shift;
  const int32_t g = atan[ay][ax];  // 0..60
  // Selected rather than branched to: the quadrant changes from step to step.
  const int32_t right = dy >= 0 ? g : kFullTurn - g;
  const int32_t left = dy > 0 ? kHalfTurn - g : kHalfTurn + g;
  const int32_t result = dx > 0 ? right : left;
  return result == kFullTurn ? 0 : result;
}

// The direction from (x0, y0) to (x1, y1), 0..239; equal points give 180.
inline int32_t DirectionTo(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return StepDirection(AtanTable(), int64_t{x1} - x0, int64_t{y1} - y0);
}

namespace fixed_point_detail {

// |value|, or kSqrtOverflow when that is above 8192.
constexpr int32_t Magnitude(int32_t value) {
  const int64_t wide = value < 0 ? -int64_t{value} : int64_t{value};
  return wide >= kSqrtOverflow ? kSqrtOverflow : static_cast<int32_t>(wide);
}

inline constexpr int32_t kTabledSums = 1 << 15;

// The odd roots of the sums below kTabledSums (pair lengths up to 180).
inline constexpr std::array<uint8_t, kTabledSums> kSmallOddRoots = [] {
  std::array<uint8_t, kTabledSums> roots{};
  for (int32_t root = 0; root * root < kTabledSums; ++root) {
    for (int32_t sum = root * root; sum < (root + 1) * (root + 1) && sum < kTabledSums; ++sum) {
      roots[sum] = static_cast<uint8_t>(root | 1);
    }
  }
  return roots;
}();

// The odd one of floor(sqrt(sum)) and floor(sqrt(sum)) + 1 (what a search of
// the squares table from 8192 in halving steps ends on), or kSqrtOverflow from
// 8192^2 on. The double root is exact to within one below 2^26.
inline int32_t OddRootOfSum(int64_t sum) {
  if (sum < kTabledSums) return kSmallOddRoots[sum];
  if (sum >= int64_t{8192} * 8192) return kSqrtOverflow;
  auto root = static_cast<int32_t>(std::sqrt(static_cast<double>(sum)));
  if (int64_t{root} * root > sum) --root;
  if (int64_t{root + 1} * (root + 1) <= sum) ++root;
  return root | 1;
}

}  // namespace fixed_point_detail

// An odd integer close to sqrt(a^2 + b^2): floor of the root when that is odd,
// else one more. Arguments are taken as magnitudes; any above 8192, or a sum of
// squares of 8192^2 or more, gives 8193.
inline int32_t IntSqrt2(int32_t a, int32_t b) {
  using namespace fixed_point_detail;
  const int64_t ma = Magnitude(a), mb = Magnitude(b);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow) return kSqrtOverflow;
  return OddRootOfSum(ma * ma + mb * mb);
}
inline int32_t IntSqrt3(int32_t a, int32_t b, int32_t c) {
  using namespace fixed_point_detail;
  const int64_t ma = Magnitude(a), mb = Magnitude(b), mc = Magnitude(c);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow || mc == kSqrtOverflow) return kSqrtOverflow;
  return OddRootOfSum(ma * ma + mb * mb + mc * mc);
}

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
