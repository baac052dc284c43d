// Format detection and decoding of any supported image file.
#ifndef QZ_IMAGING_CODEC_H_
#define QZ_IMAGING_CODEC_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "imaging/bmp_codec.h"
#include "imaging/gif_codec.h"
#include "imaging/image.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_codec.h"

namespace qz::imaging {

enum class ImageFormat { kBmp, kJpeg, kPng, kGif };

// Names the format by its leading magic bytes, or nullopt if none matches.
// Only the signature is looked at: the file may still be malformed.
std::optional<ImageFormat> SniffFormat(std::span<const uint8_t> file);

// Sniffs the format and decodes with its reader; an unknown format fails with
// "unknown image format".
std::optional<Image> DecodeImage(std::span<const uint8_t> file, std::string* error = nullptr);

}  // namespace qz::imaging

#endif  // QZ_IMAGING_CODEC_H_
