// Immutable RGBA pictures shared by the codecs and the canvas.
//
// Pixels are 32-bit 0xAARRGGBB values with straight (not premultiplied) alpha,
// stored row by row from the top. Copies share the pixel buffer.
#ifndef QZ_IMAGING_IMAGE_H_
#define QZ_IMAGING_IMAGE_H_

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qz::imaging {

using Argb = uint32_t;

// Largest width or height any reader, canvas or image accepts.
inline constexpr int kMaxImageSide = 8192;

// Screen resolution assumed when a file names none.
inline constexpr double kDefaultDpi = 96.0;

constexpr uint8_t AlphaOf(Argb c) { return static_cast<uint8_t>(c >> 24); }
constexpr uint8_t RedOf(Argb c) { return static_cast<uint8_t>(c >> 16); }
constexpr uint8_t GreenOf(Argb c) { return static_cast<uint8_t>(c >> 8); }
constexpr uint8_t BlueOf(Argb c) { return static_cast<uint8_t>(c); }
constexpr Argb MakeArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  return (Argb{a} << 24) | (Argb{r} << 16) | (Argb{g} << 8) | Argb{b};
}

class Image {
 public:
  // An empty 0 by 0 picture.
  Image() = default;

  // Takes `pixels` (width * height values). Sides must be 0..kMaxImageSide and
  // the pixel count must match; otherwise the result is an empty picture.
  Image(int width, int height, std::vector<Argb> pixels, double dpi_x = kDefaultDpi, double dpi_y = kDefaultDpi);

  // A width by height picture filled with `fill`.
  static Image Filled(int width, int height, Argb fill, double dpi = kDefaultDpi);

  bool empty() const { return width_ == 0 || height_ == 0; }
  int width() const { return width_; }
  int height() const { return height_; }
  double dpi_x() const { return dpi_x_; }
  double dpi_y() const { return dpi_y_; }

  // Precondition: 0 <= x < width, 0 <= y < height.
  Argb pixel(int x, int y) const { return (*pixels_)[static_cast<size_t>(y) * width_ + x]; }
  std::span<const Argb> row(int y) const {
    return std::span<const Argb>(*pixels_).subspan(static_cast<size_t>(y) * width_, width_);
  }
  std::span<const Argb> pixels() const {
    return pixels_ ? std::span<const Argb>(*pixels_) : std::span<const Argb>();
  }

  // The same pixels with another resolution.
  Image WithDpi(double dpi_x, double dpi_y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  double dpi_x_ = kDefaultDpi;
  double dpi_y_ = kDefaultDpi;
  std::shared_ptr<const std::vector<Argb>> pixels_;
};

}  // namespace qz::imaging

#endif  // QZ_IMAGING_IMAGE_H_
