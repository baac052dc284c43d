// Cutting the centre out of a picture.
#include <variant>
#include <vector>

#include "fpimage/pixmorph/picture_io.h"
#include "fpimage/pixmorph/pixmorph.h"

namespace qz::pixmorph {

int Cut(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out, int cut_width, int cut_height) {
  int piece_width = 0, piece_height = 0;
  if (cut_width > 0 && cut_height > 0) {
    piece_width = cut_width;
    piece_height = cut_height;
  } else if (cut_width == 0 && cut_height > 0) {
    piece_width = width;
    piece_height = cut_height;
  } else if (cut_width == 0 && cut_height < 0) {
    // Any negative cut_height means the whole picture; its size plays no part.
    piece_width = width;
    piece_height = height;
  } else {
    return kBadArguments;
  }
  // This keeps left and top below from going negative, and it refuses the call before any decoding
  // is done.
  if (piece_width > width || piece_height > height) return kBadArguments;

  std::variant<imaging::Image, int> read = ReadPicture(file, width, height);
  if (const int* error = std::get_if<int>(&read)) return *error;
  const imaging::Image& src = std::get<imaging::Image>(read);

  // The division rounds down, so an odd pixel left over falls to the right or the bottom: a piece
  // 2 wide from a width of 5 starts at column 1, leaving one column on its left and two on its
  // right.
  const int left = (width - piece_width) / 2, top = (height - piece_height) / 2;
  std::vector<imaging::Argb> pixels;
  pixels.reserve(static_cast<size_t>(piece_width) * piece_height);
  for (int y = top; y < top + piece_height; ++y) {
    const std::span<const imaging::Argb> row = src.row(y).subspan(left, piece_width);
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  return WriteBmp24(imaging::Image(piece_width, piece_height, std::move(pixels), src.dpi_x(), src.dpi_y()), out);
}

}  // namespace qz::pixmorph
