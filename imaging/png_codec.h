// PNG files in memory through libpng.
#ifndef QZ_IMAGING_PNG_CODEC_H_
#define QZ_IMAGING_PNG_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace qz::imaging {

// Decodes any colour type and bit depth to 8-bit straight-alpha pixels,
// honouring tRNS and leaving gamma alone. Resolution comes from a pHYs chunk
// in pixels per metre, otherwise kDefaultDpi. Sides beyond kMaxImageSide are
// refused before the pixels are allocated; a truncated file, a bad CRC on a
// critical chunk or missing image data is an error, never a partial picture.
// On failure returns nullopt and, if `error` is given, a short reason.
std::optional<Image> DecodePng(std::span<const uint8_t> file, std::string* error = nullptr);

struct PngEncodeOptions {
  double dpi = kDefaultDpi;   // written as pHYs, pixels per metre
  int compression_level = 6;  // zlib level, 0 to 9
};

// Encodes 8-bit RGBA, non-interlaced. Fully transparent pixels are written as
// 0x00FFFFFF so that equal pictures give equal files. Fails on an empty image
// or invalid options.
std::optional<std::vector<uint8_t>> EncodePng(const Image& image, const PngEncodeOptions& options,
                                              std::string* error = nullptr);

}  // namespace qz::imaging

#endif  // QZ_IMAGING_PNG_CODEC_H_
