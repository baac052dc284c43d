// Reading the input files and writing the 24-bit BMP results of the
// conversions.
#ifndef QZ_FPIMAGE_PIXMORPH_PICTURE_IO_H_
#define QZ_FPIMAGE_PIXMORPH_PICTURE_IO_H_

#include <cstdint>
#include <span>
#include <variant>

#include "imaging/image.h"

namespace qz::pixmorph {

// Decodes `file`, laid on white. Fails with kUnreadable when no codec reads
// it, or kBadArguments when its sides are not width x height.
std::variant<imaging::Image, int> ReadPicture(std::span<const uint8_t> file, int width, int height);

// Decodes `file` whatever its sides, laid on white; an empty picture when no
// codec reads it.
imaging::Image ReadAnyPicture(std::span<const uint8_t> file);

// Writes `picture` as a bottom-up 24-bit BMP into `out`: its length, or
// kOutputTooSmall.
int WriteBmp24(const imaging::Image& picture, std::span<uint8_t> out);

// Copies `bytes` into `out`: their length, or kOutputTooSmall.
int CopyResult(std::span<const uint8_t> bytes, std::span<uint8_t> out);

// The picture's horizontal resolution when a file header can hold it, else
// the default.
double FileDpi(const imaging::Image& picture);

}  // namespace qz::pixmorph

#endif  // QZ_FPIMAGE_PIXMORPH_PICTURE_IO_H_
