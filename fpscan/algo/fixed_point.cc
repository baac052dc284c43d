/*
 * Builds the lookup tables on first use as function-local statics, which C++ initialises exactly
 * once even under concurrent calls; later calls return the same table by reference.
 */
#include "fpscan/algo/fixed_point.h"

#include <cmath>
#include <numbers>

namespace qz::fpalgo {
namespace {

int32_t RoundToInt(double value) { return static_cast<int32_t>(std::lround(value)); }

// Entry k belongs to k * 1.5 degrees, so entry 20 of the sine table is 10000 * sin(30 degrees) =
// 5000.
template <size_t N>
std::array<int32_t, N> BuildTurnTable(double (*function)(double)) {
  std::array<int32_t, N> table{};
  for (size_t k = 0; k < N; ++k) {
    table[k] = RoundToInt(10000.0 * function(static_cast<double>(k) * 1.5 * std::numbers::pi / 180.0));
  }
  return table;
}

}  // namespace

const AtanTableType& AtanTable() {
  static const AtanTableType table = [] {
    AtanTableType t{};
    for (int32_t dy = 0; dy < kAtanSide; ++dy) {
      for (int32_t dx = 0; dx < kAtanSide; ++dx) {
        // One unit is 1.5 degrees: equal steps give 30, and dx = 0 with dy above 0 gives 60.
        t[dy][dx] = static_cast<int32_t>(std::floor(std::atan2(dy, dx) * 120.0 / std::numbers::pi + 0.5));
      }
    }
    // Replaces the 0 computed for no step; StepDirection then returns 120 + 60 = 180.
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

}  // namespace qz::fpalgo
