// BMP files in memory: a strict reader for the uncompressed layouts that
// screen-capture and imaging programs write, and writers for 24/32-bit and
// 8-bit paletted files.
#ifndef QZ_IMAGING_BMP_CODEC_H_
#define QZ_IMAGING_BMP_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace qz::imaging {

// Decodes a BMP with a 40, 108 or 124-byte info header: 8-bit paletted,
// 24-bit and 32-bit BI_RGB, and 32-bit BI_BITFIELDS with the standard
// X8R8G8B8 / A8R8G8B8 masks; bottom-up and top-down rows. A 32-bit alpha
// byte counts only if some pixel has a non-zero one, otherwise the picture is
// opaque. A palette index past the palette's end refuses the file. Never reads
// outside `file`; the sides (at most kMaxImageSide) and the pixel data's extent
// are checked before anything is allocated. Resolution comes from the pixels
// per metre (0 or negative gives kDefaultDpi). On failure returns nullopt and,
// if `error` is given, a short reason.
std::optional<Image> DecodeBmp(std::span<const uint8_t> file, std::string* error = nullptr);

struct BmpEncodeOptions {
  int bits_per_pixel = 32;  // 24 (alpha dropped) or 32 (B, G, R, A)
  double dpi = kDefaultDpi;
};

// Encodes a bottom-up BI_RGB file with a 40-byte info header. Fails on an
// empty image, a bit depth other than 24 or 32, or a dpi that is not positive
// or too large for the header.
std::optional<std::vector<uint8_t>> EncodeBmp(const Image& image, const BmpEncodeOptions& options,
                                              std::string* error = nullptr);

// Encodes an 8-bit paletted, bottom-up file from `indices` (width * height
// values, rows from the top) into `palette` (1 to 256 colours, stored as
// B, G, R, 0; alpha ignored). The header's colour count is palette.size() and
// exactly that many entries are written. Fails on bad sizes or an index past
// the palette's end.
std::optional<std::vector<uint8_t>> EncodeBmp8(std::span<const uint8_t> indices, int width, int height,
                                               std::span<const Argb> palette, double dpi = kDefaultDpi,
                                               std::string* error = nullptr);

}  // namespace qz::imaging

#endif  // QZ_IMAGING_BMP_CODEC_H_
