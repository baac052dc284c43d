/*
 * Creates, copies, masks and resamples a row-major 8-bit grey image. AllocImage2D gives an image
 * its size; the other operations fill images or rasters that the caller has already sized, and
 * refuse before touching a pixel. Both resamplers pick single source pixels by integer ratio,
 * without blending.
 */
#include "fpscan/algo/image_2d.h"

#include <algorithm>
#include <new>

namespace qz::fpalgo {
namespace {

// The product is taken in 64 bits once both sides are known to be positive, so 65536 x 65536
// cannot wrap to 0 and pass.
bool RasterFits(int32_t width, int32_t height, size_t bytes) {
  return width > 0 && height > 0 && static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= bytes;
}

}  // namespace

std::optional<Image2D> AllocImage2D(int32_t width, int32_t height) {
  if (width < 1 || width > kMaxImage2DSide || height < 1 || height > kMaxImage2DSide) return std::nullopt;
  Image2D image;
  try {
    image.pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  image.width_ = width;
  image.height_ = height;
  return image;
}

bool CopyImage2D(const Image2D& source, Image2D& destination) {
  if (!source.SameSize(destination)) return false;
  for (int32_t y = 0; y < source.height(); ++y) std::copy_n(source[y], source.width(), destination[y]);
  return true;
}

bool ApplyMask(Image2D& image, const Image2D& mask) {
  if (!image.SameSize(mask)) return false;
  for (int32_t y = 0; y < image.height(); ++y) {
    for (int32_t x = 0; x < image.width(); ++x) {
      if (mask[y][x] & kBackgroundBit) image[y][x] = 255;
    }
  }
  return true;
}

bool ResampleToImage2D(int32_t raster_width, int32_t raster_height, std::span<const uint8_t> raster, Image2D& image) {
  if (!RasterFits(raster_width, raster_height, raster.size())) return false;
  const int64_t w = image.width(), h = image.height();
  for (int64_t i = 0; i < h; ++i) {
    // Multiplying before dividing keeps the ratio: from 1000 raster rows to 500 image rows, row 3
    // reads raster row 6. An empty image skips the loop, so h = 0 is not divided by and the call
    // returns true.
    const size_t source_row = static_cast<size_t>(i * raster_height / h) * static_cast<size_t>(raster_width);
    uint8_t* row = image[static_cast<int32_t>(i)];
    if (w == raster_width) {  // at 500 dpi: a plain copy
      std::copy_n(raster.begin() + static_cast<ptrdiff_t>(source_row), w, row);
      continue;
    }
    for (int64_t j = 0; j < w; ++j) row[j] = raster[source_row + static_cast<size_t>(j * raster_width / w)];
  }
  return true;
}

bool ResampleFromImage2D(const Image2D& image, int32_t raster_width, int32_t raster_height, std::span<uint8_t> raster) {
  // A 0 x 0 image has no row to read, yet the loop runs over the raster's rows, so it is refused
  // here.
  if (!RasterFits(raster_width, raster_height, raster.size()) || image.width() == 0) return false;
  const int64_t w = image.width(), h = image.height();
  for (int64_t i = 0; i < raster_height; ++i) {
    const uint8_t* row = image[static_cast<int32_t>(i * h / raster_height)];
    uint8_t* out = raster.data() + static_cast<size_t>(i) * static_cast<size_t>(raster_width);
    if (w == raster_width) {
      std::copy_n(row, w, out);
      continue;
    }
    for (int64_t j = 0; j < raster_width; ++j) out[j] = row[j * w / raster_width];
  }
  return true;
}

}  // namespace qz::fpalgo
