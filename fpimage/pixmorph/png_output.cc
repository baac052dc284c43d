// PNG encoding of a picture file.
#include <variant>

#include "fpimage/pixmorph/picture_io.h"
#include "fpimage/pixmorph/pixmorph.h"
#include "imaging/png_codec.h"

namespace qz::pixmorph {

int EncodePng(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out) {
  std::variant<imaging::Image, int> read = ReadPicture(file, width, height);
  // Passes on kUnreadable or kBadArguments just as ReadPicture chose it.
  if (const int* error = std::get_if<int>(&read)) return *error;
  const imaging::Image& picture = std::get<imaging::Image>(read);
  imaging::PngEncodeOptions options;
  options.dpi = FileDpi(picture);
  const std::optional<std::vector<uint8_t>> png = imaging::EncodePng(picture, options);
  if (!png) return kBadArguments;
  // The length of a PNG depends on how well the pixels compress, so the check against `out` can
  // come only after encoding.
  return CopyResult(*png, out);
}

}  // namespace qz::pixmorph
