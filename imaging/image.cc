/*
 * Checks sizes before setting any field, so a refused picture keeps its empty defaults, and shares
 * one const pixel buffer among copies.
 */
#include "imaging/image.h"

namespace qz::imaging {

Image::Image(int width, int height, std::vector<Argb> pixels, double dpi_x, double dpi_y) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return;
  if (pixels.size() != static_cast<size_t>(width) * height) return;
  width_ = width;
  height_ = height;
  dpi_x_ = dpi_x;
  dpi_y_ = dpi_y;
  pixels_ = std::make_shared<const std::vector<Argb>>(std::move(pixels));
}

Image Image::Filled(int width, int height, Argb fill, double dpi) {
  // Repeats the constructor's test because the vector is built first: a negative side would
  // otherwise become a huge allocation size.
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide) return Image();
  return Image(width, height, std::vector<Argb>(static_cast<size_t>(width) * height, fill), dpi, dpi);
}

Image Image::WithDpi(double dpi_x, double dpi_y) const {
  Image copy = *this;
  copy.dpi_x_ = dpi_x;
  copy.dpi_y_ = dpi_y;
  return copy;
}

}  // namespace qz::imaging
