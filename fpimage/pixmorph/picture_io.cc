/*
 * Turns image files into opaque pictures, and finished pictures into file bytes in the caller's
 * buffer. On the way in, ReadAnyPicture decodes and blends transparency into white, and
 * ReadPicture adds a check of the sides. On the way out, WriteBmp24 encodes and hands the bytes to
 * CopyResult, which does the writing into the caller's buffer. An unreadable file travels as an
 * empty picture until a caller turns it into a code.
 */
#include "fpimage/pixmorph/picture_io.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "fpimage/pixmorph/pixmorph.h"
#include "imaging/bmp_codec.h"
#include "imaging/codec.h"

namespace qz::pixmorph {
namespace {

uint8_t BlendOnWhite(uint8_t channel, uint8_t alpha) {
  // Adding 127 rounds to the nearest value: black at alpha 128 gives (0 + 32385 + 127) / 255 =
  // 127, and alpha 0 gives 255 whatever the channel.
  return static_cast<uint8_t>((channel * alpha + 255 * (255 - alpha) + 127) / 255);
}

imaging::Image OnWhite(const imaging::Image& picture) {
  std::vector<imaging::Argb> pixels(picture.pixels().begin(), picture.pixels().end());
  for (imaging::Argb& p : pixels) {
    const uint8_t a = imaging::AlphaOf(p);
    if (a == 255) continue;
    p = imaging::MakeArgb(255, BlendOnWhite(imaging::RedOf(p), a), BlendOnWhite(imaging::GreenOf(p), a),
                          BlendOnWhite(imaging::BlueOf(p), a));
  }
  return imaging::Image(picture.width(), picture.height(), std::move(pixels), picture.dpi_x(), picture.dpi_y());
}

}  // namespace

size_t Bmp24FileSize(int width, int height) {
  if (width < 1 || height < 1 || width > imaging::kMaxImageSide || height > imaging::kMaxImageSide) return 0;
  // Rounds the row up to a multiple of 4: width 3 gives 9 + 3 = 12, and width 2 gives 6 + 3 = 9,
  // cut down to 8.
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  return 54 + row * static_cast<size_t>(height);
}

imaging::Image ReadAnyPicture(std::span<const uint8_t> file) {
  std::optional<imaging::Image> picture = imaging::DecodeImage(file);
  if (!picture || picture->empty()) return imaging::Image();
  return OnWhite(*picture);
}

std::variant<imaging::Image, int> ReadPicture(std::span<const uint8_t> file, int width, int height) {
  imaging::Image picture = ReadAnyPicture(file);
  if (picture.empty()) return kUnreadable;
  if (picture.width() != width || picture.height() != height) return kBadArguments;
  return picture;
}

int CopyResult(std::span<const uint8_t> bytes, std::span<uint8_t> out) {
  // The length is returned as an int, so one above INT_MAX could not be told from a failure code.
  if (bytes.size() > out.size() || bytes.size() > static_cast<size_t>(INT_MAX)) return kOutputTooSmall;
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return static_cast<int>(bytes.size());
}

double FileDpi(const imaging::Image& picture) {
  return picture.dpi_x() > 0 && picture.dpi_x() < 100000 ? picture.dpi_x() : imaging::kDefaultDpi;
}

int WriteBmp24(const imaging::Image& picture, std::span<uint8_t> out) {
  // Refuses a short buffer before the work of encoding; CopyResult checks again with the real
  // length.
  if (Bmp24FileSize(picture.width(), picture.height()) > out.size()) return kOutputTooSmall;
  imaging::BmpEncodeOptions options;
  options.bits_per_pixel = 24;
  options.dpi = FileDpi(picture);
  const std::optional<std::vector<uint8_t>> file = imaging::EncodeBmp(picture, options);
  if (!file) return kBadArguments;
  return CopyResult(*file, out);
}

}  // namespace qz::pixmorph
