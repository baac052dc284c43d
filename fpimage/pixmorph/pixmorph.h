// Image conversions for the image tool library: recolour, resize, combine,
// cut and PNG encoding of whole image files held in memory.
//
// Every function reads any file the imaging codecs accept (BMP, PNG, JPEG,
// GIF), writes its result into `out` and returns the result's length in bytes,
// or a negative code. Nothing is ever written past `out.size()`; after a
// failure the bytes in `out` mean nothing. Pictures with transparency are laid
// on white. The functions keep no state and may run on any number of threads
// at once.
#ifndef QZ_FPIMAGE_PIXMORPH_PIXMORPH_H_
#define QZ_FPIMAGE_PIXMORPH_PIXMORPH_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::pixmorph {

// Failure codes shared by the functions.
inline constexpr int kBadArguments = -1;    // sizes that disagree with the file or are not allowed
inline constexpr int kOutputTooSmall = -2;  // the result is larger than `out`
inline constexpr int kUnreadable = -5;      // the file is no image the codecs can read

// Bytes a bottom-up 24-bit BMP file of width x height takes: the 54-byte
// header and rows padded to a multiple of 4 bytes; 0 for sides outside
// 1..8192.
size_t Bmp24FileSize(int width, int height);

// A fingerprint in a colour: each pixel's darkness becomes that much of
// `colour` (0xRRGGBB; the top byte is ignored), so black turns into the colour
// and pure white stays pure white. The file's sides must be width x height.
// Writes a bottom-up 24-bit BMP.
int Recolour(std::span<const uint8_t> file, int width, int height, int32_t colour, std::span<uint8_t> out);

// Bilinear resize of a src_width x src_height picture to dst_width x
// dst_height (each 1..8192). Writes a bottom-up 24-bit BMP.
int Resize(std::span<const uint8_t> file, int src_width, int src_height, std::span<uint8_t> out, int dst_width,
           int dst_height);

// Lays both pictures, top-left aligned, on a white canvas as wide as the wider
// and as high as the higher one, keeping the darker value of each colour
// channel where they overlap: two drawings on one sheet. Writes a bottom-up
// 24-bit BMP. kBadArguments when either file is unreadable.
int Combine(std::span<const uint8_t> file_a, std::span<const uint8_t> file_b, std::span<uint8_t> out);

// Cuts the centre out of a width x height picture:
//   cut_width > 0, cut_height > 0   a cut_width x cut_height piece;
//   cut_width == 0, cut_height > 0  the whole width, cut_height rows;
//   cut_width == 0, cut_height < 0  the whole picture.
// Any other combination, or a piece larger than the picture, is refused with
// kBadArguments. Writes a bottom-up 24-bit BMP.
int Cut(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out, int cut_width, int cut_height);

// Re-encodes a width x height picture as a PNG file (8-bit RGBA).
int EncodePng(std::span<const uint8_t> file, int width, int height, std::span<uint8_t> out);

}  // namespace qz::pixmorph

#endif  // QZ_FPIMAGE_PIXMORPH_PIXMORPH_H_
