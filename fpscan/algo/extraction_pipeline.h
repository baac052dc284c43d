// Feature extraction from one grey fingerprint image: the whole stage order
// from enhancement to validated minutiae, and the entry point that resamples
// a caller's raster to 500 dpi, runs it and packs the features.
#ifndef QZ_FPSCAN_ALGO_EXTRACTION_PIPELINE_H_
#define QZ_FPSCAN_ALGO_EXTRACTION_PIPELINE_H_

#include <cstdint>
#include <optional>
#include <span>

#include "fpscan/algo/algo_context.h"
#include "fpscan/algo/features.h"
#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline constexpr int32_t kExtractBadResolution = -101;  // outside 50..5000 dpi
inline constexpr int32_t kExtractBadSize = -102;        // a side outside 16..2048 at 500 dpi
inline constexpr int32_t kExtractRejected = -103;       // the image is not good enough
inline constexpr int32_t kExtractMinSide = 16;
inline constexpr int32_t kExtractMaxSide = 2048;

// Runs every stage on `image` (500 dpi): fills `out` (block field, singular
// points, density, minutiae) and leaves the skeleton with the first
// `markedMinutiaeMax` minutiae marked in `image`. True when the image is
// accepted (mean unreliability of the ridge area below `acceptThreshold`);
// nullopt, with `image` unchanged, when working memory is short.
std::optional<bool> ExtractionPipeline(Image2D& image, ParsedFeatures& out, const AlgoContext& context);

// Extracts the features of a width x height row-major raster at `resolution`
// dpi into `feature_data` (`length` bytes) and replaces the raster by the
// processed image. Returns 0 when accepted, kExtractRejected when not (the
// features and image are still written), kAlgoNoContext without a context,
// kExtractBadResolution, kExtractBadSize, and kAlgoMissingArgument when the
// raster holds fewer than width x height bytes; on these errors nothing is
// written. A short of memory inside the pipeline is reported as rejection with
// length 0 and the raster unchanged.
int32_t ExtractFeatures(int32_t width, int32_t height, std::span<uint8_t> raster, int32_t resolution,
                        std::span<uint8_t> feature_data, int32_t& length, const AlgoContext* context);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_EXTRACTION_PIPELINE_H_
