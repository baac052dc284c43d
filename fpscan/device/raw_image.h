// The scanner's image: the raw 8-bit raster it uploads (`RawFingerImage`) and
// the 8-bit grey BMP file image the library hands out.
#ifndef QZ_FPSCAN_DEVICE_RAW_IMAGE_H_
#define QZ_FPSCAN_DEVICE_RAW_IMAGE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpscan {

// `RawFingerImage`: 256 x 288 pixels, one byte each, rows one after another in
// upload order, 500 dpi.
inline constexpr int kRawImageWidth = 256;
inline constexpr int kRawImageHeight = 288;
inline constexpr int kRawImageDpi = 500;
inline constexpr size_t kRawImageSize = size_t{kRawImageWidth} * kRawImageHeight;
using RawFingerImage = std::array<uint8_t, kRawImageSize>;

inline constexpr size_t kBmpHeaderSize = 1078;  // file and info headers and the 256-entry palette
inline constexpr int kBmpPixelsPerMetre = 19686;
inline constexpr size_t kRawBmpFileSize = kBmpHeaderSize + kRawImageSize;

// Bytes of the BMP file image of a width x height raster (rows padded to a
// multiple of 4). Precondition: sides positive.
size_t BmpFileSize(int width, int height);

// Writes the BMP file image of `raw` (width x height, unpadded rows) to `bmp`,
// which holds BmpFileSize(width, height) bytes: grey palette, raw row 0 as the
// first stored row (the picture is not turned over).
void BuildBmpImage(const uint8_t* raw, int width, int height, uint8_t* bmp);

// Copies the pixels of a 256 x 288 8-bit BMP file image (pixels at offset 1078,
// header not read) into `raw`, turning the picture over: the first stored row
// becomes the last raw row.
void BmpToRawImage(const uint8_t* bmp, uint8_t* raw);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_RAW_IMAGE_H_
