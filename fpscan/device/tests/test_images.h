// Simple 256 x 288 grey rasters for the scanner tests, and files holding them.
#ifndef QZ_FPSCAN_DEVICE_TESTS_TEST_IMAGES_H_
#define QZ_FPSCAN_DEVICE_TESTS_TEST_IMAGES_H_

#include <cstdint>
#include <filesystem>
#include <vector>

#include "testing/scoped_env.h"

namespace qz::fpscan::testing {

// A raster whose every row differs from the others (row r, column c holds
// (r + seed) * 7 + c * 3 + (c * r) % 5, modulo 256), so flips and shifts show.
std::vector<uint8_t> PatternRaster(int seed);

// A binary PGM file image of a 256 x 288 raster.
std::vector<uint8_t> EncodePgm(const std::vector<uint8_t>& raster);

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

using qz::testing::TempFolder;

}  // namespace qz::fpscan::testing

#endif  // QZ_FPSCAN_DEVICE_TESTS_TEST_IMAGES_H_
