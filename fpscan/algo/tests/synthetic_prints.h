// Synthetic 500 dpi impressions with their ground truth, for the extraction
// tests: the contact area and the model's ridge orientation at every pixel.
#ifndef QZ_FPSCAN_ALGO_TESTS_SYNTHETIC_PRINTS_H_
#define QZ_FPSCAN_ALGO_TESTS_SYNTHETIC_PRINTS_H_

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fpscan/algo/enhance.h"
#include "fpscan/algo/image_2d.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"
#include "testing/fpgen/orientation_model.h"

namespace qz::fpalgo {

struct SyntheticPrint {
  fpgen::MasterFinger finger;
  fpgen::ImpressionSpec plan;
  Image2D image;
  std::vector<bool> contact;                 // row-major: the finger touches the platen here
  std::vector<fpgen::SingularPoint> cores;   // in image coordinates
  std::vector<fpgen::SingularPoint> deltas;  // in image coordinates

  bool InContact(int32_t x, int32_t y) const { return contact[static_cast<size_t>(y) * image.width() + x]; }

  // The model's ridge orientation at an image pixel in 1.5-degree units
  // (0 <= code < 120), up to the finger's base angle (within +-0.15 rad).
  double ModelCode(int32_t x, int32_t y) const {
    double qx, qy;
    plan.transform.ImageToMaster(x, y, qx, qy);
    const fpgen::OrientationModel model(finger.cores, finger.deltas, 0);
    const double angle = model.Orientation(qx, qy) + plan.transform.rotationDegrees * std::numbers::pi / 180;
    const double code = std::fmod(angle * 120 / std::numbers::pi, 120.0);
    return code < 0 ? code + 120 : code;
  }
};

// A finger turned by `rotation` degrees, in contact on `contact_cut` of its
// area, with grey-level noise of the given deviation.
inline SyntheticPrint MakeSyntheticPrint(uint64_t seed, double rotation, double contact_cut, double noise,
                                         fpgen::FingerClass finger_class = fpgen::FingerClass::kLoop) {
  SyntheticPrint print;
  fpgen::FingerSpec finger_plan;
  finger_plan.fingerClass = finger_class;
  print.finger = fpgen::GrowMasterFinger(finger_plan, seed);
  print.plan.transform.rotationDegrees = rotation;
  print.plan.contactCut = contact_cut;
  print.plan.contactAngle = 0.5;
  print.plan.distortion = 1.0;
  // Without noise the area out of contact is exactly 236 and ridges never
  // reach it, so a clean rendering shows the contact area.
  fpgen::ImpressionSpec clean_plan = print.plan;
  const fpgen::GreyImage clean = fpgen::RenderImpression(print.finger, clean_plan, seed);
  print.plan.noise = noise;
  const fpgen::GreyImage grey = fpgen::RenderImpression(print.finger, print.plan, seed);
  print.image = AllocImage2D(grey.width, grey.height).value();
  ResampleToImage2D(grey.width, grey.height, grey.pixels, print.image);
  for (uint8_t v : clean.pixels) print.contact.push_back(v != 236);
  const auto to_image = [&](const std::vector<fpgen::SingularPoint>& points) {
    std::vector<fpgen::SingularPoint> out(points.size());
    for (size_t i = 0; i < points.size(); ++i)
      print.plan.transform.MasterToImage(points[i].x, points[i].y, out[i].x, out[i].y);
    return out;
  };
  print.cores = to_image(print.finger.cores);
  print.deltas = to_image(print.finger.deltas);
  return print;
}

// The enhancement at the head of extraction: the smoothed input stays in
// `image`, the returned image is contrast-stretched and smoothed twice.
inline Image2D EnhanceForOrientation(Image2D& image) {
  Smooth3x3(image);
  Image2D stretched = image;
  BoxMean(stretched, 4);
  NormaliseLocalContrast(image, stretched, 128);
  Smooth3x3(stretched);
  Smooth3x3(stretched);
  return stretched;
}

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_TESTS_SYNTHETIC_PRINTS_H_
