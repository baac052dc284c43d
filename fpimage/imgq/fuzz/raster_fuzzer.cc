// Both exports on rasters of any size up to 400 x 400 made from the fuzz
// input: width and height from its first four bytes (as signed 16-bit
// numbers), the pixels from the rest, repeated to fill width x height.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fpimage/imgq/lum_imgq.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int32_t width = static_cast<int16_t>(data[0] | data[1] << 8);
  const int32_t height = static_cast<int16_t>(data[2] | data[3] << 8);
  data += 4;
  size -= 4;
  const bool plausible = width > 0 && height > 0 && width <= 400 && height <= 400;
  std::vector<uint8_t> raster(plausible ? static_cast<size_t>(width) * height : 1, 0);
  for (size_t i = 0; size > 0 && i < raster.size(); ++i) raster[i] = data[i % size];

  // Sizes beyond the raster are only tried where the sides must be refused.
  const bool refused_sides = width < 13 || height < 13 || width > 8192 || height > 8192;
  if (!plausible) {
    if (refused_sides && LumEx_GetQuality(width, height, raster.data(), nullptr) != 0) std::abort();
    return 0;
  }
  const int32_t quality = LumEx_GetQuality(width, height, raster.data(), nullptr);
  if (quality < 0 || quality > 100 || (refused_sides != (quality == 0))) std::abort();
  int32_t stats[10];
  std::vector<uint8_t> processed(raster.size()), binary(raster.size());
  const int32_t diagnostic = test_GetQuality(width, height, raster.data(), stats, processed.data(), binary.data());
  if (diagnostic < 0 || diagnostic > 100) std::abort();
  if (diagnostic != 0 && diagnostic != quality && diagnostic != 20) std::abort();
  return 0;
}
