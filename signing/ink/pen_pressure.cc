/*
 * Turns pen pressure into a line width. BuildCurve scales the fixed nodes and solves for the slope
 * at each one; EvaluateCurve then blends the two nodes around a pressure. The width level is
 * applied at evaluation, so changing it needs no rebuild, while a new width factor or level count
 * does.
 */
#include "signing/ink/pen_pressure.h"

#include <cmath>

namespace qz::ink {
namespace {

constexpr std::array<double, CPenPressure::kNodes> kNodePressures = {1,   4,   24,  64,  132, 195, 220, 310,
                                                                     400, 500, 600, 720, 850, 900, 1024};
constexpr std::array<double, CPenPressure::kNodes> kNodeHeights = {0.05, 0.1,  0.15, 0.18, 0.22, 0.25, 0.3, 0.37,
                                                                   0.45, 0.58, 0.75, 0.86, 0.95, 0.97, 1.0};
constexpr double kPivotGuard = 1e-6;

}  // namespace

bool CPenPressure::BuildCurve(int pressure_levels, uint8_t width_factor) {
  // Cleared first so that a failed build evaluates to 0 rather than mixing new nodes with old
  // slopes.
  built_ = false;
  built_levels_ = pressure_levels;
  const double scale = pressure_levels == 2048 ? 2.0 : 1.0;
  for (int i = 0; i < kNodes; ++i) {
    node_x_[i] = kNodePressures[i] * scale;
    node_y_[i] = width_factor * kNodeHeights[i];
  }

  // Tridiagonal system for the node slopes: sub[i]·m[i-1] + diag[i]·m[i] +
  // super[i]·m[i+1] = rhs[i], with natural end rows.
  constexpr int n = kNodes - 1;
  std::array<double, kNodes> h{}, sub{}, diag{}, super{}, rhs{};
  for (int i = 0; i < n; ++i) h[i] = node_x_[i + 1] - node_x_[i];
  diag[0] = 2;
  super[0] = 1;
  rhs[0] = 3 * (node_y_[1] - node_y_[0]) / h[0];
  for (int i = 1; i < n; ++i) {
    // The shorter neighbouring interval weighs more: at node 1 the intervals are 3 and 20, so mu,
    // the left weight, is 20/23.
    const double lambda = h[i - 1] / (h[i - 1] + h[i]);
    const double mu = 1 - lambda;
    sub[i] = mu;
    diag[i] = 2;
    super[i] = lambda;
    rhs[i] = 3 * (mu * (node_y_[i] - node_y_[i - 1]) / h[i - 1] + lambda * (node_y_[i + 1] - node_y_[i]) / h[i]);
  }
  sub[n] = 1;
  diag[n] = 2;
  rhs[n] = 3 * (node_y_[n] - node_y_[n - 1]) / h[n - 1];

  // Forward elimination removes sub[]; the slopes then follow from the last node back, since each
  // needs the one after it.
  for (int i = 1; i <= n; ++i) {
    if (std::fabs(diag[i - 1]) <= kPivotGuard) return false;
    const double f = sub[i] / diag[i - 1];
    diag[i] -= f * super[i - 1];
    rhs[i] -= f * rhs[i - 1];
  }
  if (std::fabs(diag[n]) <= kPivotGuard) return false;
  slope_[n] = rhs[n] / diag[n];
  for (int i = n - 1; i >= 0; --i) slope_[i] = (rhs[i] - super[i] * slope_[i + 1]) / diag[i];
  built_ = true;
  return true;
}

double CPenPressure::EvaluateCurve(double pressure) const {
  if (!built_) return 0;
  const double p = std::fmin(pressure, node_x_[kNodes - 1]);
  // A pressure equal to an inner node ends the interval on its left: 24 gives b = 1 and u = 1,
  // which yields node_y_[2].
  int b = 0;
  while (b < kNodes - 2 && p > node_x_[b + 1]) ++b;
  const double h = node_x_[b + 1] - node_x_[b];
  const double u = (p - node_x_[b]) / h;
  const double u2 = u * u, u3 = u2 * u;
  // Cubic Hermite blend: u = 0 gives node_y_[b] and u = 1 gives node_y_[b + 1]. With width factor
  // 2 and width level 3, pressure 1024 gives 6.
  const double value = (2 * u3 - 3 * u2 + 1) * node_y_[b] + (u3 - 2 * u2 + u) * h * slope_[b] +
                       (-2 * u3 + 3 * u2) * node_y_[b + 1] + (u3 - u2) * h * slope_[b + 1];
  return value * width_level_;
}

}  // namespace qz::ink
