#include "imaging/bmp_codec.h"

#include <array>
#include <cmath>
#include <limits>
#include <new>

namespace qz::imaging {
namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kRedMask = 0x00FF0000;
constexpr uint32_t kGreenMask = 0x0000FF00;
constexpr uint32_t kBlueMask = 0x000000FF;
constexpr uint32_t kAlphaMask = 0xFF000000;
constexpr uint32_t kMaxPaletteSize = 256;
constexpr double kMetresPerInch = 0.0254;

std::nullopt_t Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return std::nullopt;
}

uint16_t ReadU16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t ReadU32(std::span<const uint8_t> b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
int32_t ReadI32(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(ReadU32(b, at));
}

void WriteU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void WriteU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Bytes per stored row: bits rounded up to a multiple of 32.
uint64_t RowStride(int64_t width, int bits_per_pixel) {
  return (static_cast<uint64_t>(width) * bits_per_pixel + 31) / 32 * 4;
}

double DpiFromPixelsPerMetre(int32_t pixels_per_metre) {
  return pixels_per_metre > 0 ? pixels_per_metre * kMetresPerInch : kDefaultDpi;
}

std::optional<int32_t> PixelsPerMetreFromDpi(double dpi) {
  if (!std::isfinite(dpi)) return std::nullopt;
  const double pixels_per_metre = std::round(dpi / kMetresPerInch);
  if (pixels_per_metre < 1 || pixels_per_metre > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(pixels_per_metre);
}

// Everything the header fields say about where and how the pixels are stored,
// already checked against the file's length.
struct BmpLayout {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bits_per_pixel = 0;
  bool alpha_channel = false;
  uint64_t pixel_offset = 0;
  uint64_t stride = 0;
  std::array<Argb, kMaxPaletteSize> palette{};
  uint32_t palette_size = 0;
  double dpi_x = kDefaultDpi;
  double dpi_y = kDefaultDpi;
};

std::optional<BmpLayout> ReadLayout(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < kFileHeaderSize + 4) return Fail(error, "truncated BMP header");
  if (file[0] != 'B' || file[1] != 'M') return Fail(error, "not a BMP file");
  const uint32_t pixel_offset = ReadU32(file, 10);
  const uint32_t header_size = ReadU32(file, 14);
  if (header_size != kInfoHeaderSize && header_size != kV4HeaderSize && header_size != kV5HeaderSize)
    return Fail(error, "unsupported BMP header size");
  if (file.size() < kFileHeaderSize + header_size) return Fail(error, "truncated BMP header");

  BmpLayout layout;
  const int64_t width = ReadI32(file, 18);
  int64_t height = ReadI32(file, 22);
  const uint16_t planes = ReadU16(file, 26);
  layout.bits_per_pixel = ReadU16(file, 28);
  const uint32_t compression = ReadU32(file, 30);
  layout.dpi_x = DpiFromPixelsPerMetre(ReadI32(file, 38));
  layout.dpi_y = DpiFromPixelsPerMetre(ReadI32(file, 42));
  const uint32_t colours_used = ReadU32(file, 46);

  if (planes != 1) return Fail(error, "BMP planes must be 1");
  if (layout.bits_per_pixel != 8 && layout.bits_per_pixel != 24 && layout.bits_per_pixel != 32)
    return Fail(error, "unsupported BMP bit depth");
  if (compression != kBiRgb && !(compression == kBiBitfields && layout.bits_per_pixel == 32))
    return Fail(error, "unsupported BMP compression");
  layout.top_down = height < 0;
  if (layout.top_down) height = -height;
  if (width <= 0 || height <= 0) return Fail(error, "BMP width and height must be positive");
  if (width > kMaxImageSide || height > kMaxImageSide) return Fail(error, "image larger than 8192 px");
  layout.width = static_cast<int>(width);
  layout.height = static_cast<int>(height);

  uint64_t headers_end = kFileHeaderSize + header_size;
  layout.alpha_channel = layout.bits_per_pixel == 32;
  if (compression == kBiBitfields) {
    // A 40-byte header is followed by three masks; the larger headers hold four.
    const size_t masks_at = kFileHeaderSize + kInfoHeaderSize;
    if (header_size == kInfoHeaderSize) headers_end += 12;
    if (file.size() < headers_end) return Fail(error, "truncated BMP header");
    const uint32_t alpha_mask = header_size == kInfoHeaderSize ? 0 : ReadU32(file, masks_at + 12);
    if (ReadU32(file, masks_at) != kRedMask || ReadU32(file, masks_at + 4) != kGreenMask ||
        ReadU32(file, masks_at + 8) != kBlueMask || (alpha_mask != 0 && alpha_mask != kAlphaMask))
      return Fail(error, "unsupported BMP bit masks");
    layout.alpha_channel = alpha_mask != 0;
  }

  if (layout.bits_per_pixel == 8) {
    if (colours_used > kMaxPaletteSize) return Fail(error, "BMP palette larger than 256 colours");
    layout.palette_size = colours_used == 0 ? kMaxPaletteSize : colours_used;
    if (file.size() < headers_end + uint64_t{layout.palette_size} * 4) return Fail(error, "truncated BMP palette");
    for (uint32_t i = 0; i < layout.palette_size; ++i) {
      const size_t at = headers_end + size_t{i} * 4;
      layout.palette[i] = MakeArgb(0xFF, file[at + 2], file[at + 1], file[at]);
    }
    headers_end += uint64_t{layout.palette_size} * 4;
  }

  layout.pixel_offset = pixel_offset;
  layout.stride = RowStride(width, layout.bits_per_pixel);
  if (layout.pixel_offset < headers_end) return Fail(error, "BMP pixel data overlaps the headers");
  if (layout.pixel_offset + layout.stride * layout.height > file.size()) return Fail(error, "truncated BMP pixel data");
  return layout;
}

std::optional<Image> DecodePixels(std::span<const uint8_t> file, const BmpLayout& layout, std::string* error) {
  const size_t width = layout.width;
  std::vector<Argb> pixels(width * layout.height);
  bool any_alpha = false;
  for (int row = 0; row < layout.height; ++row) {
    const uint8_t* src = file.data() + layout.pixel_offset + layout.stride * row;
    const int y = layout.top_down ? row : layout.height - 1 - row;
    Argb* dst = pixels.data() + width * y;
    switch (layout.bits_per_pixel) {
      case 8:
        for (size_t x = 0; x < width; ++x) {
          if (src[x] >= layout.palette_size) return Fail(error, "BMP palette index out of range");
          dst[x] = layout.palette[src[x]];
        }
        break;
      case 24:
        for (size_t x = 0; x < width; ++x, src += 3) dst[x] = MakeArgb(0xFF, src[2], src[1], src[0]);
        break;
      default:
        for (size_t x = 0; x < width; ++x, src += 4) {
          dst[x] = MakeArgb(src[3], src[2], src[1], src[0]);
          any_alpha |= src[3] != 0;
        }
        break;
    }
  }
  if (layout.bits_per_pixel == 32 && !(layout.alpha_channel && any_alpha)) {
    for (Argb& p : pixels) p |= 0xFF000000;
  }
  return Image(layout.width, layout.height, std::move(pixels), layout.dpi_x, layout.dpi_y);
}

// Lays out the file and info headers (and zeroes the rest) of a bottom-up
// BI_RGB file; returns the whole file buffer.
std::vector<uint8_t> StartFile(int width, int height, int bits_per_pixel, int32_t pixels_per_metre,
                               uint32_t palette_size) {
  const uint32_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + palette_size * 4;
  const uint32_t image_size = static_cast<uint32_t>(RowStride(width, bits_per_pixel) * height);
  std::vector<uint8_t> file(size_t{pixel_offset} + image_size);
  uint8_t* p = file.data();
  p[0] = 'B';
  p[1] = 'M';
  WriteU32(p + 2, pixel_offset + image_size);
  WriteU32(p + 10, pixel_offset);
  WriteU32(p + 14, kInfoHeaderSize);
  WriteU32(p + 18, static_cast<uint32_t>(width));
  WriteU32(p + 22, static_cast<uint32_t>(height));
  WriteU16(p + 26, 1);
  WriteU16(p + 28, static_cast<uint16_t>(bits_per_pixel));
  WriteU32(p + 30, kBiRgb);
  WriteU32(p + 34, image_size);
  WriteU32(p + 38, static_cast<uint32_t>(pixels_per_metre));
  WriteU32(p + 42, static_cast<uint32_t>(pixels_per_metre));
  WriteU32(p + 46, palette_size);
  return file;
}

std::optional<std::vector<uint8_t>> EncodeDirect(const Image& image, const BmpEncodeOptions& options,
                                                 std::string* error) {
  if (image.empty()) return Fail(error, "empty image");
  if (options.bits_per_pixel != 24 && options.bits_per_pixel != 32)
    return Fail(error, "BMP bit depth must be 24 or 32");
  const std::optional<int32_t> pixels_per_metre = PixelsPerMetreFromDpi(options.dpi);
  if (!pixels_per_metre) return Fail(error, "invalid dpi");

  std::vector<uint8_t> file = StartFile(image.width(), image.height(), options.bits_per_pixel, *pixels_per_metre, 0);
  const size_t stride = RowStride(image.width(), options.bits_per_pixel);
  const size_t bytes_per_pixel = options.bits_per_pixel / 8;
  for (int y = 0; y < image.height(); ++y) {
    uint8_t* dst = file.data() + kFileHeaderSize + kInfoHeaderSize + stride * (image.height() - 1 - y);
    for (Argb p : image.row(y)) {
      dst[0] = BlueOf(p);
      dst[1] = GreenOf(p);
      dst[2] = RedOf(p);
      if (bytes_per_pixel == 4) dst[3] = AlphaOf(p);
      dst += bytes_per_pixel;
    }
  }
  return file;
}

std::optional<std::vector<uint8_t>> EncodePaletted(std::span<const uint8_t> indices, int width, int height,
                                                   std::span<const Argb> palette, double dpi, std::string* error) {
  if (width <= 0 || height <= 0 || width > kMaxImageSide || height > kMaxImageSide)
    return Fail(error, "BMP sides must be 1 to 8192 px");
  if (indices.size() != static_cast<size_t>(width) * height) return Fail(error, "index count is not width * height");
  if (palette.empty() || palette.size() > kMaxPaletteSize) return Fail(error, "palette must have 1 to 256 colours");
  const std::optional<int32_t> pixels_per_metre = PixelsPerMetreFromDpi(dpi);
  if (!pixels_per_metre) return Fail(error, "invalid dpi");

  const uint32_t palette_size = static_cast<uint32_t>(palette.size());
  std::vector<uint8_t> file = StartFile(width, height, 8, *pixels_per_metre, palette_size);
  uint8_t* entry = file.data() + kFileHeaderSize + kInfoHeaderSize;
  for (Argb colour : palette) {
    entry[0] = BlueOf(colour);
    entry[1] = GreenOf(colour);
    entry[2] = RedOf(colour);
    entry += 4;
  }
  const size_t pixel_offset = kFileHeaderSize + kInfoHeaderSize + size_t{palette_size} * 4;
  const size_t stride = RowStride(width, 8);
  for (int y = 0; y < height; ++y) {
    const auto row = indices.subspan(static_cast<size_t>(y) * width, width);
    uint8_t* dst = file.data() + pixel_offset + stride * (height - 1 - y);
    for (uint8_t index : row) {
      if (index >= palette_size) return Fail(error, "palette index out of range");
      *dst++ = index;
    }
  }
  return file;
}

}  // namespace

std::optional<Image> DecodeBmp(std::span<const uint8_t> file, std::string* error) {
  try {
    const std::optional<BmpLayout> layout = ReadLayout(file, error);
    if (!layout) return std::nullopt;
    return DecodePixels(file, *layout, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::optional<std::vector<uint8_t>> EncodeBmp(const Image& image, const BmpEncodeOptions& options, std::string* error) {
  try {
    return EncodeDirect(image, options, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::optional<std::vector<uint8_t>> EncodeBmp8(std::span<const uint8_t> indices, int width, int height,
                                               std::span<const Argb> palette, double dpi, std::string* error) {
  try {
    return EncodePaletted(indices, width, height, palette, dpi, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

}  // namespace qz::imaging
