// Writes the recoloured fingerprint as a PNG file: 32-bit pixels in
// blue-green-red-x order, rows bottom-up, where pure white becomes transparent
// and every other pixel opaque.
#ifndef QZ_SIGNING_WINDOW_PNG_WRITER_H_
#define QZ_SIGNING_WINDOW_PNG_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qz::window {

// Row i starts at buffer + i * stride.
std::vector<uint8_t*> make_row_pointers(uint8_t* buffer, size_t stride, int rows);

class CPngWriter {
 public:
  // Writes `buffer` (width * height pixels of 4 bytes, bottom-up rows) to
  // `path` as an 8-bit RGBA PNG, top row first. Pixels that are not pure
  // white get their first and third bytes swapped and alpha 255 in `buffer`
  // itself; pure white keeps its fourth byte as alpha. Only 32 bits per pixel
  // are written. Returns 0, the system error code when the file cannot be
  // opened or written, or -1 for bad arguments or a failed encoding (reported
  // on standard error).
  int write_png_file(const std::string& path, uint8_t* buffer, int width, int height, int bits_per_pixel);

 private:
  int width_ = 0;
  int height_ = 0;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_PNG_WRITER_H_
