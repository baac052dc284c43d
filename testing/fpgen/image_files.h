// Writes synthetic fingerprint images as 8-bit grey PGM or BMP files.
#ifndef QZ_TESTING_FPGEN_IMAGE_FILES_H_
#define QZ_TESTING_FPGEN_IMAGE_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fpgen/impression.h"

namespace qz::fpgen {

// Binary PGM ("P5"), maximum value 255.
std::vector<uint8_t> EncodePgm(const GreyImage& image);
// 8-bit BMP with a 256-entry grey palette at 500 dpi (empty on failure).
std::vector<uint8_t> EncodeGreyBmp(const GreyImage& image);
// Writes `bytes` to `path`; false on any I/O failure.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace qz::fpgen

#endif  // QZ_TESTING_FPGEN_IMAGE_FILES_H_
