/*
 * Judges the synthetic fingers by measuring their pixels. Ridge directions are recovered from
 * gradients, and the way they turn around a point tells cores from deltas. Impressions are
 * compared by sending the pixels of one through the master into the other, so they correlate well
 * when the recorded transforms are right and poorly when one is slightly altered. The impression
 * tests share a single master finger, and the transforms they use are complete only after
 * rendering. The file encoders are checked on tiny images and on one of scanner size.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/bmp_codec.h"
#include "testing/fpgen/image_files.h"
#include "testing/fpgen/impression.h"
#include "testing/fpgen/master_finger.h"

namespace qz::fpgen {
namespace {

constexpr double kPi = std::numbers::pi;

// Ridge orientation at (x, y) from the gradients of a 15 x 15 window.
template <typename Sample>
double MeasuredOrientation(const Sample& at, int32_t x, int32_t y) {
  // The two flanks of a ridge have opposite gradients, which would cancel in a plain sum; their
  // products agree and add up. `at` is asked for points up to 8 pixels from (x, y) on each axis.
  double gxx = 0, gyy = 0, gxy = 0;
  for (int32_t v = -7; v <= 7; ++v) {
    for (int32_t u = -7; u <= 7; ++u) {
      const double gx = at(x + u + 1, y + v) - at(x + u - 1, y + v);
      const double gy = at(x + u, y + v + 1) - at(x + u, y + v - 1);
      gxx += gx * gx, gyy += gy * gy, gxy += gx * gy;
    }
  }
  // Half the double angle is the gradient's direction, and the ridge runs at right angles to it.
  // For horizontal ridges atan2 gives pi, so the result is pi, the same orientation as 0.
  return 0.5 * std::atan2(2 * gxy, gxx - gyy) + kPi / 2;
}

// Poincare index around (x, y) in half turns: +1 for a core, -1 for a delta.
template <typename Sample>
int32_t PoincareIndex(const Sample& at, double x, double y, double radius) {
  // At the radius of 16 used below, a step is about 3 pixels, small enough to follow the turn of
  // the ridges.
  constexpr int32_t kSteps = 32;
  double total = 0;
  double previous = MeasuredOrientation(at, static_cast<int32_t>(std::lround(x + radius)), static_cast<int32_t>(std::lround(y)));
  for (int32_t k = 1; k <= kSteps; ++k) {
    const double a = 2 * kPi * k / kSteps;
    const double o = MeasuredOrientation(at, static_cast<int32_t>(std::lround(x + radius * std::cos(a))),
                                         static_cast<int32_t>(std::lround(y + radius * std::sin(a))));
    // Orientations repeat every half turn, so the step is taken the short way round: from 3.0 to
    // 0.1 is -2.9, which becomes +0.24.
    double d = o - previous;
    while (d > kPi / 2) d -= kPi;
    while (d < -kPi / 2) d += kPi;
    total += d;
    previous = o;
  }
  // The last step returns to the starting point, so the total is close to a whole number of half
  // turns.
  return static_cast<int32_t>(std::lround(total / kPi));
}

TEST(MasterFingerTest, OrientationFieldHasTheCoresAndDeltasItWasGiven) {
  // Arches are left out, as they have no singular points to find.
  for (FingerClass finger_class : {FingerClass::kLoop, FingerClass::kWhorl}) {
    FingerSpec plan;
    plan.fingerClass = finger_class;
    const MasterFinger finger = GrowMasterFinger(plan, 3);
    const auto at = [&](int32_t x, int32_t y) { return finger.At(x, y); };
    // Without this check, an empty list of cores would let the loop below pass with nothing
    // tested.
    ASSERT_EQ(finger.cores.size(), finger_class == FingerClass::kLoop ? 1u : 2u);
    for (const SingularPoint& c : finger.cores) EXPECT_EQ(PoincareIndex(at, c.x, c.y, 16), 1);
    for (const SingularPoint& d : finger.deltas) EXPECT_EQ(PoincareIndex(at, d.x, d.y, 16), -1);
    // Away from every singular point the orientation turns back on itself.
    EXPECT_EQ(PoincareIndex(at, finger.width / 2.0, finger.height * 0.8, 16), 0);
  }
}

TEST(MasterFingerTest, IsSeeded) {
  FingerSpec plan;
  // A small finger keeps the three growths quick, and comparing ridges needs no realistic size.
  plan.width = 120;
  plan.height = 140;
  const MasterFinger a = GrowMasterFinger(plan, 9);
  EXPECT_EQ(a.ridges, GrowMasterFinger(plan, 9).ridges);
  EXPECT_NE(a.ridges, GrowMasterFinger(plan, 10).ridges);
}

class ImpressionTest : public ::testing::Test {
 protected:
  // Growing a finger is slow, so one is made before the first test of the suite and freed after
  // the last. The tests share it and must leave it unchanged.
  static void SetUpTestSuite() { finger_ = new MasterFinger(GrowMasterFinger(FingerSpec{}, 21)); }
  static void TearDownTestSuite() { delete finger_; }
  // Noise and distortion stay at zero and contact at full, so such impressions of one finger
  // differ in pose alone.
  static ImpressionSpec Clean(double rotation, double dx, double dy) {
    ImpressionSpec plan;
    plan.transform.rotationDegrees = rotation;
    plan.transform.dx = dx;
    plan.transform.dy = dy;
    return plan;
  }
  static MasterFinger* finger_;
};
MasterFinger* ImpressionTest::finger_ = nullptr;

// Correlation of image a with image b sampled where `a_to_b` sends a's pixels,
// over the pixels on the print in both.
double Correlation(const GreyImage& a, const GreyImage& b, const ImpressionTransform& ta, const ImpressionTransform& tb) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int32_t n = 0;
  // Every second pixel each way is enough: a 256 x 288 image still offers 18432 samples.
  for (int32_t y = 0; y < a.height; y += 2) {
    for (int32_t x = 0; x < a.width; x += 2) {
      double qx, qy, bx, by;
      ta.ImageToMaster(x, y, qx, qy);
      tb.MasterToImage(qx, qy, bx, by);
      const auto ix = static_cast<int32_t>(std::lround(bx)), iy = static_cast<int32_t>(std::lround(by));
      if (ix < 0 || iy < 0 || ix >= b.width || iy >= b.height) continue;
      const double va = a.pixels[y * a.width + x], vb = b.pixels[iy * b.width + ix];
      // Without noise the print reaches 223 at most and the bare platen is 236, so 230 separates
      // them.
      if (va > 230 || vb > 230) continue;  // off the print
      sa += va, sb += vb, saa += va * va, sbb += vb * vb, sab += va * vb;
      ++n;
    }
  }
  // Too small an overlap counts as no correlation, which fails the lower bounds set for matching
  // pairs and also avoids dividing by zero.
  if (n < 1000) return 0;
  const double cov = sab / n - sa / n * sb / n;
  return cov / std::sqrt((saa / n - sa / n * sa / n) * (sbb / n - sb / n * sb / n));
}

TEST_F(ImpressionTest, TwoImpressionsDifferByTheRecordedTransforms) {
  ImpressionSpec first = Clean(-7, 10, -5), second = Clean(9, -14, 12);
  const GreyImage a = RenderImpression(*finger_, first, 1);
  const GreyImage b = RenderImpression(*finger_, second, 2);
  EXPECT_GT(Correlation(a, b, first.transform, second.transform), 0.9);
  // Copied after rendering, so the centres are already filled in and the altered angle is the one
  // difference.
  ImpressionTransform wrong = second.transform;
  // Six degrees move a point 50 pixels from the centre by about 5 pixels, roughly half a ridge
  // period, so ridges there fall on valleys.
  wrong.rotationDegrees += 6;
  EXPECT_LT(Correlation(a, b, first.transform, wrong), 0.3);
  wrong = second.transform;
  wrong.dx += 4;  // about half a ridge period
  EXPECT_LT(Correlation(a, b, first.transform, wrong), 0.5);
}

TEST_F(ImpressionTest, NoiseDistortionAndPartialContactKeepTheFingerRecognisable) {
  ImpressionSpec clean = Clean(0, 0, 0);
  ImpressionSpec rough = RandomImpressionSpec(5, 256, 360);
  const GreyImage a = RenderImpression(*finger_, clean, 1);
  const GreyImage b = RenderImpression(*finger_, rough, 2);
  ASSERT_EQ(b.height, 360);
  const double correlation = Correlation(a, b, clean.transform, rough.transform);
  EXPECT_GT(correlation, 0.4);
  // The upper bound shows that the rough settings did change the image; the lower one, that the
  // ridges still line up.
  EXPECT_LT(correlation, 0.95);
  // A seed names one impression.
  ImpressionSpec again = RandomImpressionSpec(5, 256, 360);
  EXPECT_EQ(RenderImpression(*finger_, again, 2).pixels, b.pixels);
}

TEST_F(ImpressionTest, SingularPointsFollowTheTransform) {
  ImpressionSpec plan = Clean(12, 6, -8);
  const GreyImage image = RenderImpression(*finger_, plan, 3);
  const auto at = [&](int32_t x, int32_t y) {
    // The measuring windows reach up to 24 pixels from the point on each axis, so coordinates are
    // clamped to the image. Ridges are dark here but high in the master, which does not matter as
    // the gradient products ignore sign.
    return static_cast<double>(image.pixels[std::clamp(y, 0, image.height - 1) * image.width + std::clamp(x, 0, image.width - 1)]);
  };
  double x, y;
  // Has to follow RenderImpression, which sets the centres this mapping uses.
  plan.transform.MasterToImage(finger_->cores[0].x, finger_->cores[0].y, x, y);
  EXPECT_EQ(PoincareIndex(at, x, y, 16), 1);
}

TEST(ImageFilesTest, WritesPgmAndGreyBmp) {
  GreyImage image{3, 2, {0, 50, 100, 150, 200, 255}};
  const std::vector<uint8_t> pgm = EncodePgm(image);
  const std::string header = "P5\n3 2\n255\n";
  ASSERT_EQ(pgm.size(), header.size() + 6);
  EXPECT_EQ(std::string(pgm.begin(), pgm.begin() + static_cast<long>(header.size())), header);
  EXPECT_EQ(pgm.back(), 255);

  const std::vector<uint8_t> bmp = EncodeGreyBmp(image);
  const auto decoded = imaging::DecodeBmp(bmp);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width(), 3);
  EXPECT_EQ(decoded->height(), 2);
  EXPECT_EQ(imaging::RedOf(decoded->pixel(2, 0)), 100);
  // The fourth value starts the second row. Rows of three bytes are padded to four in a BMP, so a
  // slip in padding or row order would show here.
  EXPECT_EQ(imaging::GreenOf(decoded->pixel(0, 1)), 150);

  GreyImage scanner{256, 288, std::vector<uint8_t>(256 * 288, 7)};
  // 54 bytes of headers, 1024 of palette and 73728 pixels; rows of 256 need no padding.
  EXPECT_EQ(EncodeGreyBmp(scanner).size(), 74806u);  // the scanner's own BMP size
}

}  // namespace
}  // namespace qz::fpgen
