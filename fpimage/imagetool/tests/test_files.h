// Image files, their Base64 text and a scratch folder for the image tool's
// tests.
#ifndef QZ_FPIMAGE_IMAGETOOL_TESTS_TEST_FILES_H_
#define QZ_FPIMAGE_IMAGETOOL_TESTS_TEST_FILES_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scoped_env.h"

namespace qz::imagetool::testing {

// An 8-bit BMP with a 256-entry grey palette (index = grey), `greys` holding
// the rows from the top.
std::vector<uint8_t> GreyBmp(int width, int height, const std::vector<uint8_t>& greys);

// The scanner's image as the signing program hands it over: 256 x 360 at 8
// bits, 93,238 bytes, dark ridges on white.
std::vector<uint8_t> FingerBmp();

// `file` with its width and height fields replaced.
std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> file, int32_t width, int32_t height);

// What the stand-in quality library (fake_quality_library.cc) answers for
// `raster`, whose first byte is not 0.
int FakeQualityRating(const std::vector<uint8_t>& raster);

std::string ToBase64(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> FromBase64(const std::string& text);

using qz::testing::ReadFileBytes;
using qz::testing::TempFolder;

}  // namespace qz::imagetool::testing

#endif  // QZ_FPIMAGE_IMAGETOOL_TESTS_TEST_FILES_H_
