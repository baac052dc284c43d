#include "fpscan/algo/fixed_point.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace qz::fpalgo {
namespace {

int32_t RoundToInt(double value) { return static_cast<int32_t>(std::lround(value)); }

template <size_t N>
std::array<int32_t, N> BuildTurnTable(double (*function)(double)) {
  std::array<int32_t, N> table{};
  for (size_t k = 0; k < N; ++k) {
    table[k] = RoundToInt(10000.0 * function(static_cast<double>(k) * 1.5 * std::numbers::pi / 180.0));
  }
  return table;
}

int32_t Magnitude(int32_t value) {
  const int64_t wide = std::llabs(static_cast<int64_t>(value));
  return wide > kSquaresSize ? kSqrtOverflow : static_cast<int32_t>(wide);
}

// The table search (r from 8192, stepping down by t when sum < r^2 and up
// otherwise, for t = 4096 .. 1) always ends on the odd one of floor(sqrt(sum))
// and floor(sqrt(sum)) + 1; the root is taken directly, which is exact for
// sums below 2^26.
int32_t SqrtOfSum(int64_t sum) {
  if (sum >= int64_t{8192} * 8192) return kSqrtOverflow;
  auto root = static_cast<int32_t>(std::sqrt(static_cast<double>(sum)));
  if (int64_t{root} * root > sum) --root;
  if (int64_t{root + 1} * (root + 1) <= sum) ++root;
  return root | 1;
}

}  // namespace

const AtanTableType& AtanTable() {
  static const AtanTableType table = [] {
    AtanTableType t{};
    for (int32_t dy = 0; dy < kAtanSide; ++dy) {
      for (int32_t dx = 0; dx < kAtanSide; ++dx) {
        t[dy][dx] = static_cast<int32_t>(std::floor(std::atan2(dy, dx) * 120.0 / std::numbers::pi + 0.5));
      }
    }
    t[0][0] = 60;
    return t;
  }();
  return table;
}

const std::array<int32_t, kSquaresSize>& SquaresTable() {
  static const std::array<int32_t, kSquaresSize> table = [] {
    std::array<int32_t, kSquaresSize> t{};
    for (int32_t i = 0; i < kSquaresSize; ++i) t[i] = i * i;
    return t;
  }();
  return table;
}

const std::array<int32_t, kFullTurn>& SinTable() {
  static const auto table = BuildTurnTable<kFullTurn>([](double a) { return std::sin(a); });
  return table;
}

const std::array<int32_t, kFullTurn>& CosTable() {
  static const auto table = BuildTurnTable<kFullTurn>([](double a) { return std::cos(a); });
  return table;
}

int32_t DirectionTo(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int64_t dx = int64_t{x1} - x0;
  const int64_t dy = int64_t{y1} - y0;
  int64_t ax = std::llabs(dx);
  int64_t ay = std::llabs(dy);
  while (ax > kAtanSide - 1 || ay > kAtanSide - 1) {
    ax >>= 1;
    ay >>= 1;
  }
  const int32_t g = AtanTable()[ay][ax];
  int32_t result;
  if (dx > 0) {
    result = dy >= 0 ? g : kFullTurn - g;
  } else {
    result = dy > 0 ? kHalfTurn - g : kHalfTurn + g;
  }
  return ModDirection(result);
}

int32_t IntSqrt2(int32_t a, int32_t b) {
  const int32_t ma = Magnitude(a), mb = Magnitude(b);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow) return kSqrtOverflow;
  const auto& squares = SquaresTable();
  return SqrtOfSum(int64_t{squares[ma]} + squares[mb]);
}

int32_t IntSqrt3(int32_t a, int32_t b, int32_t c) {
  const int32_t ma = Magnitude(a), mb = Magnitude(b), mc = Magnitude(c);
  if (ma == kSqrtOverflow || mb == kSqrtOverflow || mc == kSqrtOverflow) return kSqrtOverflow;
  const auto& squares = SquaresTable();
  return SqrtOfSum(int64_t{squares[ma]} + squares[mb] + squares[mc]);
}

}  // namespace qz::fpalgo
