/*
 * Rates a fingerprint image by finding its ridge area and mixing the size of that area with how
 * reliable its flow is. Both entry points run the same private sequence of stages, which changes
 * the image in place, and feed its two figures to one formula. They differ in whether the image is
 * then carried on to a cleaned ridge picture.
 */
#include "fpimage/imgq/quality_core.h"

#include <cmath>

#include "fpscan/algo/image_stages.h"

namespace qz::imgq {
namespace {

using fpalgo::Image2D;

constexpr float kAreaWeight = 1.6f;
constexpr float kQualityScale = 1.2f;
constexpr double kMixDivisor = 300.0;

std::optional<Segmentation> Segment(Image2D& image, bool keep_ridge_image) {
  if (image.width() < kMinSide || image.height() < kMinSide) return std::nullopt;
  std::optional<Image2D> stretched = fpalgo::AllocImage2D(image.width(), image.height());
  std::optional<Image2D> orientation = fpalgo::AllocImage2D(image.width(), image.height());
  if (!stretched || !orientation) return std::nullopt;

  fpalgo::Smooth3x3(image);
  fpalgo::CopyImage2D(image, *stretched);
  // The scratch image serves twice: it first holds the local mean of the smoothed picture, then
  // the contrast-normalised picture that the orientation is taken from.
  fpalgo::BoxMean(*stretched, 4);
  fpalgo::NormaliseLocalContrast(image, *stretched, 128);
  fpalgo::Smooth3x3(*stretched);
  fpalgo::OrientationField(*stretched, *orientation, 12, 19);
  const std::optional<uint8_t> unreliability =
      fpalgo::SegmentForeground(*orientation, *stretched, fpalgo::SingularPointList{}, 16, 196);
  if (!unreliability) return std::nullopt;

  // These steps need the orientation and its background bits, so they follow the segmentation. The
  // mask goes on last, so that the steps before it cannot alter the white background.
  if (keep_ridge_image) {
    fpalgo::SmoothAlongOrientation(image, *orientation);
    fpalgo::BinariseLocalMean(image, 50);
    fpalgo::Majority3x3(image);
    fpalgo::ApplyMask(image, *orientation);
  }
  return Segmentation{.unreliability = *unreliability, .foreground = ForegroundPercent(*orientation)};
}

}  // namespace

// For 60 and 70: t = 76, e = 121, a = 30, b = -21 and f = 1782. The terms are cut to 28 and 19, so
// g = 28 + 2 x 19 = 66, and 66 x 1.2 gives 79. Cutting at other points would shift ratings.
int32_t QualityFromSegmentation(int32_t unreliability, int32_t foreground) {
  const int32_t t = (255 - unreliability) * 100 / 256;
  const int32_t e = static_cast<int32_t>(static_cast<float>(t) * kAreaWeight);
  const int32_t c = foreground;
  const int32_t a = 100 - c;
  const int32_t b = 100 - e;
  const int32_t f = a * a + 2 * b * b;
  int32_t g = 100;
  // f is 0 only when c and e are both 100, as for an unreliability of 93 with full foreground.
  if (f != 0) {
    const double area_term = std::trunc((((2 * e) / kMixDivisor) * c * a * a) / f);
    const double flow_term = std::trunc(((((c + e) / kMixDivisor) * e) * b * b) / f);
    g = static_cast<int32_t>(area_term) + 2 * static_cast<int32_t>(flow_term);
  }
  const int32_t quality = static_cast<int32_t>(static_cast<float>(g) * kQualityScale);
  if (quality > 100) return 100;
  // The floor of 1 keeps 0 free to mean no rating.
  if (quality <= 0) return 1;
  return quality;
}

int32_t ForegroundPercent(const Image2D& orientation) {
  const int64_t pixels = int64_t{orientation.width()} * orientation.height();
  if (pixels == 0) return 0;
  int64_t count = 0;
  for (int32_t y = 1; y < orientation.height() - 1; ++y) {
    const uint8_t* row = orientation[y];
    for (int32_t x = 1; x < orientation.width() - 1; ++x) count += (row[x] & fpalgo::kBackgroundBit) == 0;
  }
  // The count is 64-bit because 100 times the pixels of an 8192 x 8192 image exceeds 32 bits.
  return static_cast<int32_t>(count * 100 / pixels);
}

std::optional<int32_t> QualityCore(Image2D& image) {
  const std::optional<Segmentation> found = Segment(image, false);
  if (!found) return std::nullopt;
  return QualityFromSegmentation(found->unreliability, found->foreground);
}

std::optional<int32_t> QualityCoreWithStats(Image2D& image, Segmentation& segmentation) {
  const std::optional<Segmentation> found = Segment(image, true);
  if (!found) return std::nullopt;
  segmentation = *found;
  return QualityFromSegmentation(found->unreliability, found->foreground);
}

}  // namespace qz::imgq
