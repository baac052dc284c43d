/*
 * Turns a grey raster into packed fingerprint features and a processed image. ExtractFeatures
 * checks its arguments, resamples to 500 dpi and calls ExtractionPipeline, which allocates the
 * working images and lets RunStages loose on a copy. RunStages reuses `work` for successive
 * intermediate results and fills `orientation` midway for the later stages, so the stage order
 * matters. The verdict travels apart from the features, so a rejected image still yields both
 * features and pixels.
 */
#include "fpscan/algo/extraction_pipeline.h"

#include <new>

#include "fpscan/algo/binarise.h"
#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/enhance.h"
#include "fpscan/algo/extraction_output.h"
#include "fpscan/algo/minutiae_detect.h"
#include "fpscan/algo/orientation_field.h"
#include "fpscan/algo/oriented_smoothing.h"
#include "fpscan/algo/ridge_repair.h"
#include "fpscan/algo/segmentation.h"
#include "fpscan/algo/singular_points.h"
#include "fpscan/algo/skeleton_repair.h"
#include "fpscan/algo/thinning.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kContrastCheckLimit = 95;

BinariseSettings BinariseSettingsOf(const AlgoContext& c) {
  BinariseSettings s;
  s.adaptive = c.adaptiveBinarisation != 0;
  s.radii = {c.binariseLevelHigh, c.binariseLevelLow, c.binariseRadiusSmall, c.binariseRadiusMid,
             c.binariseRadiusLarge};
  s.edge_radius = c.binariseMeanRadiusA;
  s.density_radius = c.binariseMeanRadiusB;
  return s;
}

bool RunStages(Image2D& image, Image2D& work, Image2D& orientation, const Image2D& input_copy, ParsedFeatures& out,
               const AlgoContext& c) {
  Smooth3x3(image);
  CopyImage2D(image, work);
  BoxMean(work, c.localMeanRadius);
  NormaliseLocalContrast(image, work, c.contrastRadius);
  Smooth3x3(work);
  Smooth3x3(work);

  BlockField field = BlockOrientation(work, c.blockOrientationLevel);
  BlockBackground(field, c.backgroundLevel);
  StoreBlockField(field, out);
  const SingularPointList blocks = BlockSingularPoints(field);
  // The blocks are already stored in `out` and scanned for singular points, so the field can be
  // dropped before the per-pixel stages.
  field = BlockField{};

  OrientationField(work, orientation, c.orientationRadius, c.orientationLevel);
  const SingularPointList singular = RefineSingularPoints(orientation, blocks);
  StoreSingularPoints(singular, out);
  // A missing result becomes 255, which is above kContrastCheckLimit and not below any threshold
  // up to 255, so it counts as poor in both later tests.
  const uint8_t result =
      SegmentForeground(orientation, work, singular, c.singularRadius, c.segmentationLevel).value_or(255);

  SmoothAlongOrientation(image, orientation);
  const BinariseSettings binarise = BinariseSettingsOf(c);
  Binarise(image, work, orientation, binarise);
  FillRidgeGaps(image, c.gapFillRadius, c.gapFillPasses);
  BridgeStrengthMap(
      image, orientation, work, singular, c.bridgeRadius,
      {c.bridgeUnreliabilityHigh, c.bridgeUnreliabilityLow, c.bridgeBaseStrength, c.bridgeStrengthFactor});
  BridgePasses(image, orientation, work);
  Binarise(image, work, orientation, binarise);

  Majority3x3(image);
  CopyImage2D(image, work);
  // Density is taken before ThinRidges, while `work` still holds ridges of full width.
  out.density = RidgeDensity(work, orientation);
  ThinRidges(work, c.thinningPasses);
  RepairRidgeBreaks(work, orientation);
  CleanBifurcations(work, orientation);
  CopyImage2D(work, image);

  DetectMinutiae(image, orientation, out);
  const bool keep_original = c.keepOriginal != 0;
  // Without `keepOriginal` the copy is an empty image, so `orientation` is passed in its place and
  // the last flag stays false.
  ValidateMinutiae(keep_original ? input_copy : orientation, orientation, out, c.removeOpposedPairs != 0,
                   keep_original && result <= kContrastCheckLimit);
  // Compaction comes before marking because MarkMinutiae takes the first entries of the list, up
  // to `markedMinutiaeMax`.
  CompactMinutiae(out);
  MarkMinutiae(image, out, c.markedMinutiaeMax);
  return result < c.acceptThreshold;
}

}  // namespace

std::optional<bool> ExtractionPipeline(Image2D& image, ParsedFeatures& out, const AlgoContext& context) {
  try {
    std::optional<Image2D> work = AllocImage2D(image.width(), image.height());
    std::optional<Image2D> orientation = AllocImage2D(image.width(), image.height());
    if (!work || !orientation) return std::nullopt;
    Image2D input_copy = context.keepOriginal != 0 ? image : Image2D{};
    // The stages work on a copy, so an allocation failure inside them leaves the caller's `image`
    // untouched; `out` is reset first and may then hold partial results.
    Image2D processed = image;
    out = ParsedFeatures{};
    const bool accepted = RunStages(processed, *work, *orientation, input_copy, out, context);
    CopyImage2D(processed, image);
    return accepted;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

int32_t ExtractFeatures(int32_t width, int32_t height, std::span<uint8_t> raster, int32_t resolution,
                        std::span<uint8_t> feature_data, int32_t& length, const AlgoContext* context) {
  if (context == nullptr) return kAlgoNoContext;
  if (resolution < 50 || resolution > 5000) return kExtractBadResolution;
  // Widened to 64 bits before multiplying, then rounded down: 300 pixels at 1000 dpi give 150, 100
  // pixels at 300 dpi give 166.
  const int64_t w = int64_t{width} * 500 / resolution;
  const int64_t h = int64_t{height} * 500 / resolution;
  if (w < kExtractMinSide || w > kExtractMaxSide || h < kExtractMinSide || h > kExtractMaxSide) return kExtractBadSize;
  // The size check has already ruled out zero and negative sides, so the casts to unsigned cannot
  // wrap.
  if (static_cast<uint64_t>(raster.size()) < static_cast<uint64_t>(width) * static_cast<uint64_t>(height)) {
    return kAlgoMissingArgument;
  }
  // Errors returned above leave `length` as the caller had it; a failure from here on reports 0.
  length = 0;
  std::optional<Image2D> image = AllocImage2D(static_cast<int32_t>(w), static_cast<int32_t>(h));
  if (!image) return kExtractRejected;
  ResampleToImage2D(width, height, raster, *image);
  ParsedFeatures features;
  const std::optional<bool> accepted = ExtractionPipeline(*image, features, *context);
  if (!accepted) return kExtractRejected;
  length = PackFeatures(features, feature_data, *context);
  ResampleFromImage2D(*image, width, height, raster);
  return *accepted ? kAlgoOk : kExtractRejected;
}

}  // namespace qz::fpalgo
