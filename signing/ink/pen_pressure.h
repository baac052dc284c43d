// The pressure-to-width curve: a natural cubic spline through 15 fixed nodes
// (pressure, width), scaled by a pen width level.
#ifndef QZ_SIGNING_INK_PEN_PRESSURE_H_
#define QZ_SIGNING_INK_PEN_PRESSURE_H_

#include <array>
#include <cstdint>

namespace qz::ink {

class CPenPressure {
 public:
  static constexpr int kNodes = 15;

  virtual ~CPenPressure() = default;

  // Builds the spline for a pad reporting `pressure_levels` levels: the node
  // pressures run to 1024, or to 2048 when the levels are 2048; the node
  // widths are `width_factor` times the fixed heights (the last is 1.0).
  // Returns false and leaves the curve unbuilt when the slope system has a
  // pivot of magnitude 1e-6 or less (the fixed nodes never do).
  bool BuildCurve(int pressure_levels, uint8_t width_factor);

  bool built() const { return built_; }
  // The levels the curve was last built for.
  int built_pressure_levels() const { return built_levels_; }

  uint8_t width_level() const { return width_level_; }
  void set_width_level(uint8_t level) { width_level_ = level; }

  // The spline at `pressure` times the width level. Pressures below the first
  // node extrapolate the first interval; pressures above the last node are
  // taken as the last node, so no pad can make the width grow past the full
  // width. 0 while the curve is not built.
  double EvaluateCurve(double pressure) const;

 private:
  bool built_ = false;
  int built_levels_ = 0;
  uint8_t width_level_ = 0;
  std::array<double, kNodes> node_x_{};
  std::array<double, kNodes> node_y_{};
  std::array<double, kNodes> slope_{};
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_PEN_PRESSURE_H_
