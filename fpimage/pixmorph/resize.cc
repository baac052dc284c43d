// Bilinear resize.
#include <algorithm>
#include <cmath>
#include <variant>
#include <vector>

#include "fpimage/pixmorph/picture_io.h"
#include "fpimage/pixmorph/pixmorph.h"

namespace qz::pixmorph {
namespace {

// Source coordinate of the centre of destination sample `i`, clamped to the
// source's pixel centres.
double SourceCoordinate(int i, int src, int dst) {
  // The half-pixel shifts line up the outer edges of both pictures. Going from 2 samples to 4, the
  // coordinates are -0.25, 0.25, 0.75 and 1.25, which the clamp turns into 0, 0.25, 0.75 and 1.
  const double x = (i + 0.5) * src / dst - 0.5;
  return std::clamp(x, 0.0, static_cast<double>(src - 1));
}

// Blends the upper pair a, b and the lower pair c, d by fx, then the two results by fy. With both
// fractions in 0..1 the value stays between the four inputs, so it fits a byte after rounding.
uint8_t Mix(uint8_t a, uint8_t b, uint8_t c, uint8_t d, double fx, double fy) {
  const double top = a + (b - a) * fx;
  const double bottom = c + (d - c) * fx;
  return static_cast<uint8_t>(std::lround(top + (bottom - top) * fy));
}

}  // namespace

int Resize(std::span<const uint8_t> file, int src_width, int src_height, std::span<uint8_t> out, int dst_width,
           int dst_height) {
  // Bmp24FileSize gives 0 for sides out of range, so a bad target size is refused before the file
  // is decoded.
  if (Bmp24FileSize(dst_width, dst_height) == 0) return kBadArguments;
  std::variant<imaging::Image, int> read = ReadPicture(file, src_width, src_height);
  if (const int* error = std::get_if<int>(&read)) return *error;
  const imaging::Image& src = std::get<imaging::Image>(read);

  std::vector<imaging::Argb> pixels;
  pixels.reserve(static_cast<size_t>(dst_width) * dst_height);
  for (int y = 0; y < dst_height; ++y) {
    const double sy = SourceCoordinate(y, src_height, dst_height);
    // The coordinate is never negative, so the cast rounds down. On the last row y1 equals y0,
    // which keeps the read inside the picture.
    const int y0 = static_cast<int>(sy), y1 = std::min(y0 + 1, src_height - 1);
    for (int x = 0; x < dst_width; ++x) {
      const double sx = SourceCoordinate(x, src_width, dst_width);
      const int x0 = static_cast<int>(sx), x1 = std::min(x0 + 1, src_width - 1);
      const imaging::Argb a = src.pixel(x0, y0), b = src.pixel(x1, y0), c = src.pixel(x0, y1), d = src.pixel(x1, y1);
      const double fx = sx - x0, fy = sy - y0;
      pixels.push_back(imaging::MakeArgb(
          255, Mix(imaging::RedOf(a), imaging::RedOf(b), imaging::RedOf(c), imaging::RedOf(d), fx, fy),
          Mix(imaging::GreenOf(a), imaging::GreenOf(b), imaging::GreenOf(c), imaging::GreenOf(d), fx, fy),
          Mix(imaging::BlueOf(a), imaging::BlueOf(b), imaging::BlueOf(c), imaging::BlueOf(d), fx, fy)));
    }
  }
  return WriteBmp24(imaging::Image(dst_width, dst_height, std::move(pixels), src.dpi_x(), src.dpi_y()), out);
}

}  // namespace qz::pixmorph
