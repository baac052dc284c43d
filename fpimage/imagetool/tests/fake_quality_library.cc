// Stands in for libLumImgQ.so: rates a raster by a weighted checksum of its
// bytes (1..100) so that tests can tell which raster arrived, and 0 when the
// first byte is 0. Answers -7 when the reserved block is not 32 zero bytes.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t LumEx_GetQuality(int32_t width, int32_t height,
                                                                           const uint8_t* raster,
                                                                           const void* reserved) {
  const uint8_t* zeros = static_cast<const uint8_t*>(reserved);
  for (int i = 0; i < 32; ++i) {
    if (zeros[i] != 0) return -7;
  }
  if (raster[0] == 0) return 0;
  uint64_t sum = 0;
  for (int64_t i = 0; i < int64_t{width} * height; ++i) sum += static_cast<uint64_t>(i + 1) * raster[i];
  return static_cast<int32_t>(sum % 100) + 1;
}
