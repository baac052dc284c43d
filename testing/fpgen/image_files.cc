/*
 * Builds the PGM or BMP bytes in memory and writes bytes to disk as a separate step, so an
 * encoder's output can be examined without a file.
 */
#include "testing/fpgen/image_files.h"

#include <array>
#include <fstream>
#include <string>

#include "imaging/bmp_codec.h"

namespace qz::fpgen {

std::vector<uint8_t> EncodePgm(const GreyImage& image) {
  const std::string header = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), image.pixels.begin(), image.pixels.end());
  return out;
}

std::vector<uint8_t> EncodeGreyBmp(const GreyImage& image) {
  std::array<imaging::Argb, 256> palette;
  // Entry i is opaque grey i, so a pixel's value serves unchanged as its palette index: 100 maps
  // to 0xFF646464.
  for (uint32_t i = 0; i < palette.size(); ++i) palette[i] = 0xFF000000u | i << 16 | i << 8 | i;
  auto encoded = imaging::EncodeBmp8(image.pixels, image.width, image.height, palette, 500.0);
  return encoded ? std::move(*encoded) : std::vector<uint8_t>();
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing before the state is read brings out errors that buffering would delay until the
  // destructor; a failed open also ends here as false.
  return static_cast<bool>(file.flush());
}

}  // namespace qz::fpgen
