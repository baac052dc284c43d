// Impressions of a master finger as a 500 dpi scanner would take them: the
// finger turned and shifted on the platen, slightly stretched, partly in
// contact, with sensor noise. Each impression records its rigid transform.
#ifndef QZ_TESTING_FPGEN_IMPRESSION_H_
#define QZ_TESTING_FPGEN_IMPRESSION_H_

#include <cstdint>
#include <vector>

#include "testing/fpgen/master_finger.h"

namespace qz::fpgen {

struct GreyImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;  // row-major, no padding
};

// Image position p of master position q: p = R(rotation) (q - masterCentre)
// + imageCentre + (dx, dy), turning from the x axis towards the y axis.
struct ImpressionTransform {
  double rotationDegrees = 0;
  double dx = 0;
  double dy = 0;
  double masterCentreX = 0;
  double masterCentreY = 0;
  double imageCentreX = 0;
  double imageCentreY = 0;

  void MasterToImage(double qx, double qy, double& px, double& py) const;
  void ImageToMaster(double px, double py, double& qx, double& qy) const;
};

struct ImpressionSpec {
  int32_t width = 256;
  int32_t height = 288;  // 288 or 360 for the two scanner formats
  ImpressionTransform transform;  // the centres are filled in by RenderImpression
  double distortion = 0;      // amplitude of the smooth elastic stretch, pixels
  double noise = 0;           // standard deviation of the grey-level noise
  double contactCut = 1.0;    // share (0..1] of the print area in contact
  double contactAngle = 0;    // side from which contact is lost, radians
};

// Impression settings with a random pose (up to 15 degrees, 25 pixels), mild distortion,
// noise and partial contact.
ImpressionSpec RandomImpressionSpec(uint64_t seed, int32_t width, int32_t height);

// Renders the impression and fills `plan.transform`'s centres in the
// returned transform.
GreyImage RenderImpression(const MasterFinger& finger, ImpressionSpec& plan, uint64_t seed);

}  // namespace qz::fpgen

#endif  // QZ_TESTING_FPGEN_IMPRESSION_H_
