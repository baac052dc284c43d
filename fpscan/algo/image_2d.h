// The 8-bit grey image that the extraction stages work on, indexed
// [row y][column x], and the helpers that create, copy, mask and resample it.
#ifndef QZ_FPSCAN_ALGO_IMAGE_2D_H_
#define QZ_FPSCAN_ALGO_IMAGE_2D_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qz::fpalgo {

// The largest width or height an Image2D may have.
inline constexpr int32_t kMaxImage2DSide = 8192;
inline constexpr uint8_t kBackgroundBit = 0x80;

class Image2D {
 public:
  Image2D() = default;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

  uint8_t* operator[](int32_t y) { return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_); }
  const uint8_t* operator[](int32_t y) const {
    return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
  }

  bool SameSize(const Image2D& other) const { return width_ == other.width_ && height_ == other.height_; }

 private:
  friend std::optional<Image2D> AllocImage2D(int32_t width, int32_t height);

  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> pixels_;
};

// A zeroed image; nullopt when a side lies outside 1..kMaxImage2DSide or
// memory is short. The image frees itself.
std::optional<Image2D> AllocImage2D(int32_t width, int32_t height);

// Copies every row of `source` into `destination`; false (nothing copied)
// when their sizes differ.
bool CopyImage2D(const Image2D& source, Image2D& destination);

// Sets to 255 every pixel whose mask byte has the background bit (bit 7);
// false (nothing changed) when the sizes differ.
bool ApplyMask(Image2D& image, const Image2D& mask);

// Nearest-neighbour copy of a row-major raster of `raster_width` x
// `raster_height` into `image` (pixel (j, i) takes raster pixel
// ((j * W) / w, (i * H) / h)). False, with the image unchanged, when a raster
// side is not positive or the raster holds fewer than W x H bytes.
bool ResampleToImage2D(int32_t raster_width, int32_t raster_height, std::span<const uint8_t> raster, Image2D& image);

// The reverse: raster pixel (j, i) takes image pixel ((j * w) / W, (i * h) / H).
// Same refusals as ResampleToImage2D, and false for an empty image.
bool ResampleFromImage2D(const Image2D& image, int32_t raster_width, int32_t raster_height, std::span<uint8_t> raster);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_IMAGE_2D_H_
