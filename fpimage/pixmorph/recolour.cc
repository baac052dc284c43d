// Recolouring: a grey fingerprint drawn in a colour on white.
#include <variant>
#include <vector>

#include "fpimage/pixmorph/picture_io.h"
#include "fpimage/pixmorph/pixmorph.h"

namespace qz::pixmorph {
namespace {

// Luma of an opaque pixel, 0 (black) to 255 (white).
int Lightness(imaging::Argb p) {
  return (imaging::RedOf(p) * 299 + imaging::GreenOf(p) * 587 + imaging::BlueOf(p) * 114 + 500) / 1000;
}

// The colour channel moved toward white by the pixel's lightness.
uint8_t Tint(int channel, int lightness) {
  return static_cast<uint8_t>(channel + ((255 - channel) * lightness + 127) / 255);
}

}  // namespace

int Recolour(std::span<const uint8_t> file, int width, int height, int32_t colour, std::span<uint8_t> out) {
  std::variant<imaging::Image, int> read = ReadPicture(file, width, height);
  if (const int* error = std::get_if<int>(&read)) return *error;
  const imaging::Image& grey = std::get<imaging::Image>(read);

  const uint32_t rgb = static_cast<uint32_t>(colour);
  const int red = (rgb >> 16) & 0xFF, green = (rgb >> 8) & 0xFF, blue = rgb & 0xFF;
  std::vector<imaging::Argb> pixels;
  pixels.reserve(grey.pixels().size());
  for (imaging::Argb p : grey.pixels()) {
    const int lightness = Lightness(p);
    pixels.push_back(imaging::MakeArgb(255, Tint(red, lightness), Tint(green, lightness), Tint(blue, lightness)));
  }
  return WriteBmp24(imaging::Image(width, height, std::move(pixels), grey.dpi_x(), grey.dpi_y()), out);
}

}  // namespace qz::pixmorph
