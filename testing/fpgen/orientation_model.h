// The ridge-orientation model of a synthetic finger: the zero-pole model, in
// which each core turns the orientation by half a turn around it and each
// delta by half a turn the other way, on top of a base orientation.
#ifndef QZ_TESTING_FPGEN_ORIENTATION_MODEL_H_
#define QZ_TESTING_FPGEN_ORIENTATION_MODEL_H_

#include <utility>
#include <vector>

namespace qz::fpgen {

struct SingularPoint {
  double x = 0;
  double y = 0;
};

class OrientationModel {
 public:
  OrientationModel(std::vector<SingularPoint> cores, std::vector<SingularPoint> deltas, double base_angle)
      : cores_(std::move(cores)), deltas_(std::move(deltas)), base_angle_(base_angle) {}

  // The ridge orientation at (x, y) in radians, 0..pi, measured from the x
  // axis towards the y axis (downwards).
  double Orientation(double x, double y) const;

  const std::vector<SingularPoint>& cores() const { return cores_; }
  const std::vector<SingularPoint>& deltas() const { return deltas_; }

 private:
  std::vector<SingularPoint> cores_;
  std::vector<SingularPoint> deltas_;
  double base_angle_;
};

}  // namespace qz::fpgen

#endif  // QZ_TESTING_FPGEN_ORIENTATION_MODEL_H_
