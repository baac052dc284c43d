/*
 * Checks its arguments first, then recolours the caller's buffer in place, copies the pixels into
 * an image in reversed row order and encodes that in memory. The file is written only from a
 * finished encoding, so a refused argument or failed encoding leaves `path` untouched.
 */
#include "signing/window/png_writer.h"

#include <cstdio>

#include "imaging/image.h"
#include "imaging/png_codec.h"
#include "platform/files.h"

namespace qz::window {
namespace {

// Bounds the work: the largest picture takes 8192 * 8192 * 4 bytes, 256 MiB, for its pixels.
constexpr int kMaxSide = 8192;

}  // namespace

std::vector<uint8_t*> make_row_pointers(uint8_t* buffer, size_t stride, int rows) {
  std::vector<uint8_t*> pointers;
  for (int i = 0; i < rows; ++i) pointers.push_back(buffer + static_cast<size_t>(i) * stride);
  return pointers;
}

int CPngWriter::write_png_file(const std::string& path, uint8_t* buffer, int width, int height, int bits_per_pixel) {
  if (buffer == nullptr || bits_per_pixel != 32 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
    std::fputs("[write_png_file] png_create_write_struct failed\n", stderr);
    return -1;
  }
  width_ = width;
  height_ = height;
  const size_t stride = static_cast<size_t>(width_) * 4;
  const std::vector<uint8_t*> rows = make_row_pointers(buffer, stride, height_);
  for (uint8_t* row : rows) {
    for (uint8_t* p = row; p < row + stride; p += 4) {
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
      // Bytes 10, 20, 30, 0 become 30, 20, 10, 255, the order in which the copy below reads them.
      // A second call on the same buffer would swap them back.
      std::swap(p[0], p[2]);
      p[3] = 255;
    }
  }
  // The buffer's last row is the picture's top row.
  std::vector<imaging::Argb> pixels;
  pixels.reserve(static_cast<size_t>(width_) * static_cast<size_t>(height_));
  for (int y = height_ - 1; y >= 0; --y) {
    for (const uint8_t* p = rows[y]; p < rows[y] + stride; p += 4)
      pixels.push_back(imaging::MakeArgb(p[3], p[0], p[1], p[2]));
  }
  const std::optional<std::vector<uint8_t>> png =
      imaging::EncodePng(imaging::Image(width_, height_, std::move(pixels)), imaging::PngEncodeOptions{});
  if (!png) {
    std::fputs("[write_png_file] Error during writing bytes\n", stderr);
    return -1;
  }
  return platform::WritePrivateFile(path, *png);
}

}  // namespace qz::window
