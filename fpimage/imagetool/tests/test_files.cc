/*
 * Builds the images and encodings that the tests feed in, and computes the rating they expect
 * back. FingerBmp goes through GreyBmp, and WithHeaderSize then alters a finished file without
 * touching its pixels. The Base64 helpers throw on failure, so broken test data stops a test
 * early.
 */
#include "fpimage/imagetool/tests/test_files.h"

#include <stdexcept>

#include "fpimage/imagetool/base64.h"
#include "imaging/bmp_codec.h"

namespace qz::imagetool::testing {

std::vector<uint8_t> GreyBmp(int width, int height, const std::vector<uint8_t>& greys) {
  std::vector<imaging::Argb> palette;
  for (int i = 0; i < 256; ++i) palette.push_back(imaging::MakeArgb(255, i, i, i));
  return imaging::EncodeBmp8(greys, width, height, palette).value();
}

std::vector<uint8_t> FingerBmp() {
  std::vector<uint8_t> greys(256 * 360, 255);
  for (int y = 40; y < 320; ++y) {
    // Diagonal stripes alternate every four steps of x + y: at (32, 40), 72 / 4 = 18 is even, so
    // the pixel is 20.
    for (int x = 30; x < 226; ++x) greys[y * 256 + x] = ((x + y) / 4) % 2 == 0 ? 20 : 235;
  }
  return GreyBmp(256, 360, greys);
}

int FakeQualityRating(const std::vector<uint8_t>& raster) {
  uint64_t sum = 0;
  for (size_t i = 0; i < raster.size(); ++i) sum += (i + 1) * raster[i];
  // Adding 1 keeps the result between 1 and 100, so it is never 0.
  return static_cast<int>(sum % 100) + 1;
}

std::vector<uint8_t> WithHeaderSize(std::vector<uint8_t> file, int32_t width, int32_t height) {
  for (int i = 0; i < 4; ++i) {
    // BMP stores width at offset 18 and height at 22, low byte first, so 256 becomes 0, 1, 0, 0.
    file.at(18 + i) = static_cast<uint8_t>(static_cast<uint32_t>(width) >> (8 * i));
    file.at(22 + i) = static_cast<uint8_t>(static_cast<uint32_t>(height) >> (8 * i));
  }
  return file;
}

std::string ToBase64(const std::vector<uint8_t>& bytes) {
  std::string text;
  if (Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size()), &text) != 1) throw std::runtime_error("encode");
  return text;
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  std::vector<uint8_t> bytes(Base64DecodeCapacity(text));
  const int count = Base64Decode(text, bytes);
  if (count < 0) throw std::runtime_error("decode");
  bytes.resize(count);
  return bytes;
}

}  // namespace qz::imagetool::testing
