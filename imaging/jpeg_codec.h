// JPEG files in memory through libjpeg-turbo.
#ifndef QZ_IMAGING_JPEG_CODEC_H_
#define QZ_IMAGING_JPEG_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace qz::imaging {

// Decodes greyscale, RGB and YCbCr files (baseline or progressive) to an
// opaque picture; CMYK and YCCK are refused. Resolution comes from the JFIF
// density when its unit is dots per inch or per centimetre, otherwise
// kDefaultDpi. Sides beyond kMaxImageSide are refused after the header and
// before decoding starts; a file that ends early is an error. On failure
// returns nullopt and, if `error` is given, a short reason.
std::optional<Image> DecodeJpeg(std::span<const uint8_t> file, std::string* error = nullptr);

struct JpegEncodeOptions {
  double dpi = kDefaultDpi;  // JFIF density in dots per inch, rounded; 1 to 65535
  int quality = 75;          // 1 to 100
};

// Encodes a YCbCr JFIF file from the RGB channels; alpha is dropped as it is,
// without compositing. Fails on an empty image or invalid options.
std::optional<std::vector<uint8_t>> EncodeJpeg(const Image& image, const JpegEncodeOptions& options,
                                               std::string* error = nullptr);

}  // namespace qz::imaging

#endif  // QZ_IMAGING_JPEG_CODEC_H_
