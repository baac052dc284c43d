// The library's two exports over the quality core and the block figures.
#include "fpimage/imgq/lum_imgq.h"

#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "fpimage/imgq/block_variance.h"
#include "fpimage/imgq/quality_core.h"
#include "fpscan/algo/image_stages.h"

namespace qz::imgq {
namespace {

// Distinct from every rating, since the quality formula returns at least 1.
constexpr int32_t kNoRating = 0;
constexpr int64_t kMaxDiagnosticPixels = 360000;
constexpr uint8_t kBinaryThreshold = 160;

bool SidesFit(int32_t width, int32_t height) {
  return width >= kMinSide && height >= kMinSide && width <= fpalgo::kMaxImage2DSide &&
         height <= fpalgo::kMaxImage2DSide;
}

// Makes a working copy of the raster, because the quality stages change their image in place and
// the caller's pixels must stay as they are. Both callers check the pointer and the sides first; a
// negative side would turn into a huge span length here.
std::optional<fpalgo::Image2D> LoadRaster(int32_t width, int32_t height, const uint8_t* raster) {
  std::optional<fpalgo::Image2D> image = fpalgo::AllocImage2D(width, height);
  if (!image) return std::nullopt;
  const std::span<const uint8_t> pixels(raster, static_cast<size_t>(width) * static_cast<size_t>(height));
  if (!fpalgo::ResampleToImage2D(width, height, pixels, *image)) return std::nullopt;
  return image;
}

int32_t Rate(int32_t width, int32_t height, const uint8_t* raster) {
  if (raster == nullptr || !SidesFit(width, height)) return kNoRating;
  std::optional<fpalgo::Image2D> image = LoadRaster(width, height, raster);
  if (!image) return kNoRating;
  return QualityCore(*image).value_or(kNoRating);
}

// Works on local buffers and copies to the caller's three outputs only after the last point of
// failure, so a refusal or a failed allocation leaves them untouched.
int32_t RateWithStats(int32_t width, int32_t height, const uint8_t* raster, int32_t* stats, uint8_t* processed,
                      uint8_t* binary) {
  if (raster == nullptr || stats == nullptr || processed == nullptr || binary == nullptr) return kNoRating;
  if (width < kMinBlockImageSide || height < kMinBlockImageSide) return kNoRating;
  // Widened before multiplying, because two large sides such as 100,000 x 100,000 would overflow
  // 32 bits.
  if (int64_t{width} * height > kMaxDiagnosticPixels) return kNoRating;
  // BlockVarianceStats has the same limits, but testing them here refuses the image before the
  // costly stages run. A width of 663 gives 82 - 2 = 80 interior columns and passes; 664 gives 81.
  // This also keeps the sides far below the limit in SidesFit, which is not called on this path.
  if (width / kBlockSide - 2 > kMaxInteriorBlockColumns || height / kBlockSide - 2 > kMaxInteriorBlockRows) {
    return kNoRating;
  }
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);

  std::optional<fpalgo::Image2D> image = LoadRaster(width, height, raster);
  if (!image) return kNoRating;
  Segmentation segmentation;
  const std::optional<int32_t> quality = QualityCoreWithStats(*image, segmentation);
  if (!quality) return kNoRating;
  std::vector<uint8_t> ridges(pixels);
  for (int32_t y = 0; y < height; ++y) std::memcpy(&ridges[static_cast<size_t>(y) * width], (*image)[y], width);
  // Taken from the raster, since the image has been smoothed and binarised by now.
  std::vector<uint8_t> thresholded(raster, raster + pixels);
  BinariseFixed(thresholded, kBinaryThreshold);

  const std::optional<BlockVariance> of_binary = BlockVarianceStats(width, height, thresholded);
  const std::optional<BlockVariance> of_ridges = BlockVarianceStats(width, height, ridges);
  if (!of_binary || !of_ridges) return kNoRating;

  const int32_t figures[10] = {of_binary->busyShare,      of_binary->mean,           of_binary->topMinusBottom,
                               of_binary->leftMinusRight, of_ridges->busyShare,      of_ridges->mean,
                               of_ridges->topMinusBottom, of_ridges->leftMinusRight, segmentation.unreliability,
                               segmentation.foreground};
  // Nothing below can fail, so the caller gets all three outputs or none.
  std::memcpy(stats, figures, sizeof figures);
  std::memcpy(processed, ridges.data(), pixels);
  std::memcpy(binary, thresholded.data(), pixels);
  return DiagnosticQuality(*quality, *of_binary);
}

}  // namespace
}  // namespace qz::imgq

// An exception must not leave through the C interface, so running out of memory becomes the result
// 0.
extern "C" int32_t LumEx_GetQuality(int32_t width, int32_t height, const uint8_t* raster, const void* /*reserved*/) {
  try {
    return qz::imgq::Rate(width, height, raster);
  } catch (const std::bad_alloc&) {
    return qz::imgq::kNoRating;
  }
}

extern "C" int32_t test_GetQuality(int32_t width, int32_t height, const uint8_t* raster, int32_t* stats,
                                   uint8_t* processed, uint8_t* binary) {
  try {
    return qz::imgq::RateWithStats(width, height, raster, stats, processed, binary);
  } catch (const std::bad_alloc&) {
    return qz::imgq::kNoRating;
  }
}
