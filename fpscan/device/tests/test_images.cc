/*
 * Generates predictable rasters from a seed, wraps them as binary PGM and writes bytes to disk, so
 * tests can compare a captured or loaded image with its source.
 */
#include "fpscan/device/tests/test_images.h"

#include <fstream>
#include <string>

#include "fpscan/device/raw_image.h"

namespace qz::fpscan::testing {

std::vector<uint8_t> PatternRaster(int seed) {
  std::vector<uint8_t> raster(kRawImageSize);
  for (int r = 0; r < kRawImageHeight; ++r) {
    for (int c = 0; c < kRawImageWidth; ++c) {
      // For seed 1, row 2, column 3 this gives 21 + 9 + 1 = 31. Seeds 256 apart yield the same
      // raster.
      raster[static_cast<size_t>(r) * kRawImageWidth + c] = static_cast<uint8_t>((r + seed) * 7 + c * 3 + (c * r) % 5);
    }
  }
  return raster;
}

std::vector<uint8_t> EncodePgm(const std::vector<uint8_t>& raster) {
  std::vector<uint8_t> file;
  // The size is fixed in the header, so the raster must hold 73,728 bytes.
  for (const char* p = "P5\n# test\n256 288\n255\n"; *p != '\0'; ++p) file.push_back(static_cast<uint8_t>(*p));
  file.insert(file.end(), raster.begin(), raster.end());
  return file;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qz::fpscan::testing
