// Runs feature extraction on arbitrary rasters: the first bytes choose the
// width, height and resolution, the rest is the raster (repeated when short).
// Checks the packed length and that the features parse back.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "fpscan/algo/extraction_pipeline.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::fpalgo;
  if (size < 4) return 0;
  // Sides up to 160 and resolutions around 500 dpi keep each run short while
  // reaching both size limits.
  const int32_t width = data[0] % 161;
  const int32_t height = data[1] % 161;
  const int32_t resolution = 250 + (data[2] | (data[3] << 8)) % 1000;
  const std::span<const uint8_t> pixels(data + 4, size - 4);
  std::vector<uint8_t> raster(static_cast<size_t>(width) * static_cast<size_t>(height), 128);
  for (size_t i = 0; i < raster.size() && !pixels.empty(); ++i) raster[i] = pixels[i % pixels.size()];

  static const AlgoContext context;
  std::vector<uint8_t> feature_data(512, 0);
  int32_t length = -1;
  const int32_t code = ExtractFeatures(width, height, raster, resolution, feature_data, length, &context);
  Check(code == kAlgoOk || code == kExtractRejected || code == kExtractBadSize);
  if (code == kExtractBadSize) {
    Check(length == -1);
    return 0;
  }
  Check(length >= 7 && length <= static_cast<int32_t>(kMaxFeatureDataBytes));
  auto parsed = std::make_unique<ParsedFeatures>();
  Check(ParseFeatures(std::span(feature_data).first(static_cast<size_t>(length)), *parsed) == ParseResult::kParsed);
  return 0;
}
