// Two pictures on one white sheet, the darker ink winning.
#include <algorithm>
#include <vector>

#include "fpimage/pixmorph/picture_io.h"
#include "fpimage/pixmorph/pixmorph.h"

namespace qz::pixmorph {
namespace {

// The minimum is taken for each channel on its own, so the result can be a colour neither picture
// holds: (255, 0, 0) over (0, 255, 0) gives black.
imaging::Argb Darker(imaging::Argb a, imaging::Argb b) {
  return imaging::MakeArgb(255, std::min(imaging::RedOf(a), imaging::RedOf(b)),
                           std::min(imaging::GreenOf(a), imaging::GreenOf(b)),
                           std::min(imaging::BlueOf(a), imaging::BlueOf(b)));
}

void LayOn(const imaging::Image& picture, int sheet_width, std::vector<imaging::Argb>& sheet) {
  for (int y = 0; y < picture.height(); ++y) {
    const std::span<const imaging::Argb> row = picture.row(y);
    for (int x = 0; x < picture.width(); ++x) {
      // Rows are stepped by the sheet's width, not the picture's, so a narrower picture stays in
      // its own columns. The cast comes first so that the product is computed in size_t.
      imaging::Argb& target = sheet[static_cast<size_t>(y) * sheet_width + x];
      target = Darker(target, row[x]);
    }
  }
}

}  // namespace

int Combine(std::span<const uint8_t> file_a, std::span<const uint8_t> file_b, std::span<uint8_t> out) {
  const imaging::Image a = ReadAnyPicture(file_a);
  const imaging::Image b = ReadAnyPicture(file_b);
  if (a.empty() || b.empty()) return kBadArguments;
  const int width = std::max(a.width(), b.width());
  const int height = std::max(a.height(), b.height());
  if (Bmp24FileSize(width, height) > out.size()) return kOutputTooSmall;

  // White is the neutral start for a minimum: the first LayOn copies its picture unchanged, and
  // pixels covered by neither picture stay white.
  std::vector<imaging::Argb> sheet(static_cast<size_t>(width) * height, imaging::MakeArgb(255, 255, 255, 255));
  LayOn(a, width, sheet);
  LayOn(b, width, sheet);
  // The result takes its resolution from the first picture alone.
  return WriteBmp24(imaging::Image(width, height, std::move(sheet), a.dpi_x(), a.dpi_y()), out);
}

}  // namespace qz::pixmorph
