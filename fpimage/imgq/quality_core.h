// The quality rating at the heart of the library: the ridge area and its mean
// unreliability from the fingerprint algorithm's enhancement, orientation
// field and segmentation, and the formula that turns the two into 1..100.
#ifndef QZ_FPIMAGE_IMGQ_QUALITY_CORE_H_
#define QZ_FPIMAGE_IMGQ_QUALITY_CORE_H_

#include <cstdint>
#include <optional>

#include "fpscan/algo/image_stages.h"

namespace qz::imgq {

// The smallest side the stages work on (the oriented smoothing keeps 13 rows).
inline constexpr int32_t kMinSide = 13;

// What the segmentation found: `unreliability` is the mean unreliability of
// the ridge area (255 when there is none), `foreground` the ridge area in
// percent of the image.
struct Segmentation {
  int32_t unreliability = 255;
  int32_t foreground = 0;
};

// The quality 1..100 from the segmentation's two figures, in the fixed mix of
// single- and double-precision arithmetic the rating has always used.
int32_t QualityFromSegmentation(int32_t unreliability, int32_t foreground);

// Interior pixels (not on the outermost rows or columns) whose orientation
// byte lacks the background bit, x 100 / (width x height); 0 for an empty image.
int32_t ForegroundPercent(const fpalgo::Image2D& orientation);

// Rates `image` (changed: left smoothed). nullopt when a side is below
// kMinSide or memory is short.
std::optional<int32_t> QualityCore(fpalgo::Image2D& image);

// As QualityCore, and leaves in `image` the ridges smoothed along their
// orientation, binarised and cleaned (0 or 255), with 255 on the background;
// `segmentation` receives the two figures behind the rating.
std::optional<int32_t> QualityCoreWithStats(fpalgo::Image2D& image, Segmentation& segmentation);

}  // namespace qz::imgq

#endif  // QZ_FPIMAGE_IMGQ_QUALITY_CORE_H_
