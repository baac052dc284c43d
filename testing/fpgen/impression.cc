/*
 * Renders a scan by walking the output pixels and finding, for each, the point of the master
 * finger that lies under it, so the turned print has no holes. The inverse transform gives that
 * point, a smooth warp moves it a little, and the ridge value sampled there becomes a grey level
 * with noise added. RenderImpression also sets the centres of the transform, so a spec must go
 * through it before its transform can map points.
 */
#include "testing/fpgen/impression.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"

namespace qz::fpgen {
namespace {

double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

float Bilinear(const MasterFinger& f, double x, double y) {
  // Stopping 1.001 short of the size keeps x0 + 1 and y0 + 1 inside the array: at width 320, cx
  // ends at 318.999 and columns 318 and 319 are read.
  const double cx = std::clamp(x, 0.0, f.width - 1.001), cy = std::clamp(y, 0.0, f.height - 1.001);
  const auto x0 = static_cast<int32_t>(cx), y0 = static_cast<int32_t>(cy);
  const double ax = cx - x0, ay = cy - y0;
  const double top = f.At(x0, y0) * (1 - ax) + f.At(x0 + 1, y0) * ax;
  const double bottom = f.At(x0, y0 + 1) * (1 - ax) + f.At(x0 + 1, y0 + 1) * ax;
  return static_cast<float>(top * (1 - ay) + bottom * ay);
}

}  // namespace

void ImpressionTransform::MasterToImage(double qx, double qy, double& px, double& py) const {
  const double a = Radians(rotationDegrees), ex = qx - masterCentreX, ey = qy - masterCentreY;
  px = imageCentreX + dx + ex * std::cos(a) - ey * std::sin(a);
  py = imageCentreY + dy + ey * std::cos(a) + ex * std::sin(a);
}

void ImpressionTransform::ImageToMaster(double px, double py, double& qx, double& qy) const {
  // The shift comes off before the turn, the reverse of the order in MasterToImage; with the angle
  // negated, this undoes that mapping.
  const double a = -Radians(rotationDegrees), ex = px - imageCentreX - dx, ey = py - imageCentreY - dy;
  qx = masterCentreX + ex * std::cos(a) - ey * std::sin(a);
  qy = masterCentreY + ey * std::cos(a) + ex * std::sin(a);
}

ImpressionSpec RandomImpressionSpec(uint64_t seed, int32_t width, int32_t height) {
  base::Random random(seed);
  ImpressionSpec plan;
  plan.width = width;
  plan.height = height;
  // The order of the draws decides which field gets which value, so moving one changes the specs
  // that existing seeds give.
  plan.transform.rotationDegrees = random.Uniform(-15, 15);
  plan.transform.dx = random.Uniform(-25, 25);
  plan.transform.dy = random.Uniform(-25, 25);
  plan.distortion = random.Uniform(0.5, 2.5);
  plan.noise = random.Uniform(4, 14);
  plan.contactCut = random.Uniform(0.75, 1.0);
  plan.contactAngle = random.Uniform(0, 2 * std::numbers::pi);
  return plan;
}

GreyImage RenderImpression(const MasterFinger& finger, ImpressionSpec& plan, uint64_t seed) {
  base::Random random(seed);
  ImpressionTransform& t = plan.transform;
  t.masterCentreX = finger.width / 2.0;
  t.masterCentreY = finger.height / 2.0;
  t.imageCentreX = plan.width / 2.0;
  t.imageCentreY = plan.height / 2.0;
  const double phases[4] = {random.Uniform(0, 6.3), random.Uniform(0, 6.3), random.Uniform(0, 6.3),
                            random.Uniform(0, 6.3)};
  // Contact is lost beyond a line across the print area, at `contactCut` of
  // its extent along the direction `contactAngle`.
  const double ux = std::cos(plan.contactAngle), uy = std::sin(plan.contactAngle);
  const double reach = 0.5 * std::hypot(finger.width * ux, finger.height * uy);
  // Maps the share to -reach..reach: 0.5 puts the line through the centre and 0.75 halfway to the
  // edge. At 1.0 it lies just outside the print ellipse, so nothing is lost.
  const double cut = reach * (2 * std::clamp(plan.contactCut, 0.0, 1.0) - 1);

  GreyImage image{plan.width, plan.height, std::vector<uint8_t>(static_cast<size_t>(plan.width) * plan.height)};
  for (int32_t y = 0; y < plan.height; ++y) {
    for (int32_t x = 0; x < plan.width; ++x) {
      double qx, qy;
      t.ImageToMaster(x, y, qx, qy);
      qx += plan.distortion * std::sin(qy / 47.0 + phases[0]) * std::cos(qx / 61.0 + phases[1]);
      // This reads the qx warped above, so the two lines cannot be swapped without changing the
      // images. The warp is not part of the recorded transform.
      qy += plan.distortion * std::sin(qx / 53.0 + phases[2]) * std::cos(qy / 43.0 + phases[3]);
      const bool in_contact = finger.OnFinger(qx, qy) && (qx - t.masterCentreX) * ux + (qy - t.masterCentreY) * uy <= cut;
      // A full ridge gives 33 and a full valley 223, both darker than the bare platen's 236.
      const double grey = in_contact ? 128.0 - 95.0 * Bilinear(finger, qx, qy) : 236.0;
      image.pixels[static_cast<size_t>(y) * plan.width + x] =
          static_cast<uint8_t>(std::clamp(std::lround(grey + plan.noise * random.Gaussian()), 0L, 255L));
    }
  }
  return image;
}

}  // namespace qz::fpgen
