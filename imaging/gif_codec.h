// GIF files in memory through giflib.
#ifndef QZ_IMAGING_GIF_CODEC_H_
#define QZ_IMAGING_GIF_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/image.h"

namespace qz::imaging {

// Decodes the first frame, composited onto a fully transparent logical
// screen (0x00000000) and clipped to it; the frame's transparent index, from
// its Graphics Control Extension, leaves the screen pixel as it is. Screen and
// frame sides beyond kMaxImageSide, an empty screen or frame, a missing colour
// table and an index past the colour table's end are refused; a file that ends
// before the record after the first frame is an error. GIF has no resolution:
// the picture gets kDefaultDpi. On failure returns nullopt and, if `error` is
// given, a short reason.
std::optional<Image> DecodeGif(std::span<const uint8_t> file, std::string* error = nullptr);

struct GifEncodeOptions {
  // Pixels of this RGB (alpha ignored) are written transparent, as are
  // pixels with alpha 0.
  std::optional<Argb> transparent_rgb;
};

// Encodes a single-frame GIF89a with a global colour table. When the opaque
// colours, plus a transparent entry if needed, fit in 256 entries they form
// the table exactly, in order of first appearance; otherwise every pixel maps
// to the nearest colour of a fixed 6x6x6 cube plus grey ramp. Partial alpha is
// dropped. A Graphics Control Extension names the transparent index when any
// pixel is transparent. Fails on an empty image.
std::optional<std::vector<uint8_t>> EncodeGif(const Image& image, const GifEncodeOptions& options = {},
                                              std::string* error = nullptr);

}  // namespace qz::imaging

#endif  // QZ_IMAGING_GIF_CODEC_H_
