/*
 * Adds half the angle seen from each core, subtracts half of that from each delta, and folds the
 * sum into one half turn.
 */
#include "testing/fpgen/orientation_model.h"

#include <cmath>
#include <numbers>

namespace qz::fpgen {

double OrientationModel::Orientation(double x, double y) const {
  double angle = base_angle_;
  for (const SingularPoint& c : cores_) angle += 0.5 * std::atan2(y - c.y, x - c.x);
  for (const SingularPoint& d : deltas_) angle -= 0.5 * std::atan2(y - d.y, x - d.x);
  // Where atan2 wraps by 2 pi the half angle jumps by pi, which this removes; a negative remainder
  // is then raised by pi.
  angle = std::fmod(angle, std::numbers::pi);
  return angle < 0 ? angle + std::numbers::pi : angle;
}

}  // namespace qz::fpgen
