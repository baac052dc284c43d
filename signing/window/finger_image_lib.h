// The red fingerprint picture: the scanner's 8-bit BMP goes through the image
// tool library's recolouring, and the red result is written as a PNG file.
// The library is loaded by absolute path for each call and unloaded after it.
#ifndef QZ_SIGNING_WINDOW_FINGER_IMAGE_LIB_H_
#define QZ_SIGNING_WINDOW_FINGER_IMAGE_LIB_H_

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace qz::window {

class CFingerImageLib {
 public:
  explicit CFingerImageLib(std::filesystem::path library) : library_(std::move(library)) {}

  // `bmp` holds an 8-bit bottom-up BMP of `width` by `height` pixels with a
  // 1078-byte header (palette included). Whitens its margins, has it
  // recoloured red and writes the result to `png_path`. Returns 0; -1 when the
  // library or one of its functions is missing or the input or the library's
  // answer is not the picture asked for; else the non-zero code of the
  // recolouring or of the PNG writer.
  int ReddenFingerImage(std::span<const uint8_t> bmp, int width, int height, const std::string& png_path);

 private:
  std::filesystem::path library_;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_FINGER_IMAGE_LIB_H_
