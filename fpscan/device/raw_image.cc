/*
 * Converts between the unpadded raster and an 8-bit BMP file image in memory, writing into buffers
 * whose size the caller guarantees. Building keeps the row order while reading back reverses it,
 * so a raster sent through both comes back turned over.
 */
#include "fpscan/device/raw_image.h"

#include <cstring>

#include "base/byte_io.h"

namespace qz::fpscan {
namespace {

// Rounds up to a multiple of 4: 253 gives 256, and 256 stays 256.
size_t Stride(int width) { return (static_cast<size_t>(width) + 3) / 4 * 4; }

}  // namespace

size_t BmpFileSize(int width, int height) { return kBmpHeaderSize + Stride(width) * static_cast<size_t>(height); }

void BuildBmpImage(const uint8_t* raw, int width, int height, uint8_t* bmp) {
  using base::StoreLe16;
  using base::StoreLe32;
  const size_t stride = Stride(width);
  const auto image_size = static_cast<uint32_t>(stride * static_cast<size_t>(height));
  std::memset(bmp, 0, kBmpHeaderSize);
  bmp[0] = 'B';
  bmp[1] = 'M';
  StoreLe32(bmp + 2, static_cast<uint32_t>(kBmpHeaderSize) + image_size);
  StoreLe32(bmp + 10, static_cast<uint32_t>(kBmpHeaderSize));
  StoreLe32(bmp + 14, 40);
  StoreLe32(bmp + 18, static_cast<uint32_t>(width));
  // A positive height tells BMP readers that the first stored row is the bottom one, so raw row 0
  // is shown at the bottom.
  StoreLe32(bmp + 22, static_cast<uint32_t>(height));
  StoreLe16(bmp + 26, 1);
  StoreLe16(bmp + 28, 8);
  StoreLe32(bmp + 34, image_size);
  StoreLe32(bmp + 38, kBmpPixelsPerMetre);
  StoreLe32(bmp + 42, kBmpPixelsPerMetre);
  StoreLe32(bmp + 46, 256);
  for (int i = 0; i < 256; ++i) {
    uint8_t* entry = bmp + 54 + 4 * i;
    // Blue, green and red are equal for grey; the fourth byte stays 0 from the memset.
    entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);
  }
  for (int r = 0; r < height; ++r) {
    uint8_t* row = bmp + kBmpHeaderSize + static_cast<size_t>(r) * stride;
    std::memcpy(row, raw + static_cast<size_t>(r) * width, static_cast<size_t>(width));
    std::memset(row + width, 0, stride - static_cast<size_t>(width));
  }
}

void BmpToRawImage(const uint8_t* bmp, uint8_t* raw) {
  for (int i = 0; i < kRawImageHeight; ++i) {
    // Rows are 256 bytes, already a multiple of 4, so there is no padding to skip. Stored row 0
    // goes to raw row 287.
    std::memcpy(raw + static_cast<size_t>(kRawImageHeight - 1 - i) * kRawImageWidth,
                bmp + kBmpHeaderSize + static_cast<size_t>(kRawImageWidth) * i, kRawImageWidth);
  }
}

}  // namespace qz::fpscan
