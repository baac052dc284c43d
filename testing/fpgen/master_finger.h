// The master ridge pattern of a synthetic finger: ridges grown from noise by
// repeated Gabor filtering along the orientation model, at a ridge period
// that varies smoothly over the finger (about 9 pixels at 500 dpi).
#ifndef QZ_TESTING_FPGEN_MASTER_FINGER_H_
#define QZ_TESTING_FPGEN_MASTER_FINGER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "testing/fpgen/orientation_model.h"

namespace qz::fpgen {

enum class FingerClass { kArch, kLoop, kWhorl };

struct FingerSpec {
  int32_t width = 320;
  int32_t height = 420;
  FingerClass fingerClass = FingerClass::kLoop;
  int32_t iterations = 10;
};

struct MasterFinger {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<float> ridges;  // -1 valley .. 1 ridge, row-major
  std::vector<SingularPoint> cores;
  std::vector<SingularPoint> deltas;

  float At(int32_t x, int32_t y) const { return ridges[static_cast<size_t>(y) * width + x]; }
  // Whether (x, y) lies on the finger's elliptical print area.
  bool OnFinger(double x, double y) const;
};

// Places the class's cores and deltas near the centre (jittered by the seed)
// and grows the ridges. The same plan and seed give the same finger.
MasterFinger GrowMasterFinger(const FingerSpec& plan, uint64_t seed);

}  // namespace qz::fpgen

#endif  // QZ_TESTING_FPGEN_MASTER_FINGER_H_
