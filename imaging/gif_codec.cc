/*
 * Reads the first frame of a GIF into an Image and writes an Image as a one-frame GIF, with giflib
 * working through memory callbacks. Decoding goes from the signature through the records before
 * the first image to its lines, which are painted onto a screen-sized buffer. Encoding first turns
 * the picture into a palette and one index per pixel, then writes screen header, optional
 * transparency extension, image descriptor and lines in the order the format requires. The public
 * functions turn std::bad_alloc into an ordinary failure.
 */
#include "imaging/gif_codec.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>

namespace qz::imaging {
namespace {

constexpr int kMaxColours = 256;
constexpr Argb kRgbMask = 0x00FFFFFF;

std::nullopt_t Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return std::nullopt;
}

// GifErrorString gives null for a code it does not know, and a std::string cannot be built from
// null.
std::string GifReason(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "unknown error");
}

// Read position over the caller's bytes, which are not copied. offset never passes size, so size -
// offset cannot wrap. Once set, truncated stays set, which lets Decode report a short file in
// place of giflib's own error code.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t offset;
  bool truncated;
};

// Returns fewer bytes than asked for to signal the end of the data. With 10 bytes left, a request
// for 16 copies 10, sets truncated and returns 10.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<MemorySource*>(gif->UserData);
  const size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t count = std::min(wanted, source->size - source->offset);
  if (count < wanted) source->truncated = true;
  if (count > 0) std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct DecoderCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    DGifCloseFile(gif, &ignored);
  }
};
using Decoder = std::unique_ptr<GifFileType, DecoderCloser>;

// Skips extensions up to the first image descriptor, noting the transparent
// index of the last Graphics Control Extension on the way. Returns false with
// `error` set when the file ends or has no image.
bool FindFirstFrame(GifFileType* gif, const MemorySource& source, int* transparent, std::string* error) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      *error = source.truncated ? "truncated GIF data" : GifReason(gif->Error);
      return false;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) return true;
    if (type == TERMINATE_RECORD_TYPE) {
      *error = "GIF has no image";
      return false;
    }
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) {
      *error = source.truncated ? "truncated GIF data" : GifReason(gif->Error);
      return false;
    }
    // block[0] holds the data length and the data starts at block + 1. A control block that fails
    // to parse leaves the earlier index in place, while a valid one without transparency resets it
    // to NO_TRANSPARENT_COLOR.
    GraphicsControlBlock control;
    if (code == GRAPHICS_EXT_FUNC_CODE && block && DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
      *transparent = control.TransparentColor;
    // The remaining sub-blocks must be read up to the null that ends them, or the next
    // DGifGetRecordType would take extension data for a record type.
    while (block) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
        *error = source.truncated ? "truncated GIF data" : GifReason(gif->Error);
        return false;
      }
    }
  }
}

// Frame rows in the order an interlaced frame stores them.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(height);
  if (!interlaced) {
    for (int y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  // Pass by pass: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1. A
  // height of 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9, each row once.
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < height; y += kStep[pass]) order.push_back(y);
  }
  return order;
}

std::optional<Image> Decode(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < 6 || (std::memcmp(file.data(), "GIF87a", 6) != 0 && std::memcmp(file.data(), "GIF89a", 6) != 0))
    return Fail(error, "not a GIF file");
  // Declared before gif so that it is destroyed after it: giflib keeps this address in UserData
  // and reads through it.
  MemorySource source{file.data(), file.size(), 0, false};
  int open_error = 0;
  Decoder gif(DGifOpen(&source, ReadFromMemory, &open_error));
  if (!gif) return Fail(error, source.truncated ? "truncated GIF data" : GifReason(open_error));
  const int screen_width = gif->SWidth;
  const int screen_height = gif->SHeight;
  if (screen_width <= 0 || screen_height <= 0) return Fail(error, "GIF screen is empty");
  if (screen_width > kMaxImageSide || screen_height > kMaxImageSide) return Fail(error, "image larger than 8192 px");

  // NO_TRANSPARENT_COLOR is negative, so without a control extension no pixel index can equal it.
  int transparent = NO_TRANSPARENT_COLOR;
  std::string reason;
  if (!FindFirstFrame(gif.get(), source, &transparent, &reason)) return Fail(error, reason);
  if (DGifGetImageDesc(gif.get()) == GIF_ERROR)
    return Fail(error, source.truncated ? "truncated GIF data" : GifReason(gif->Error));
  const GifImageDesc& frame = gif->Image;
  if (frame.Width <= 0 || frame.Height <= 0) return Fail(error, "GIF frame is empty");
  if (frame.Width > kMaxImageSide || frame.Height > kMaxImageSide) return Fail(error, "image larger than 8192 px");
  // The frame's own table takes precedence over the screen's, which serves only when the frame has
  // none.
  const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (!colours) return Fail(error, "GIF has no colour table");

  std::vector<Argb> pixels(static_cast<size_t>(screen_width) * screen_height, 0);
  std::vector<GifPixelType> line(frame.Width);
  for (int y : RowOrder(frame.Height, frame.Interlace)) {
    if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR)
      return Fail(error, source.truncated ? "truncated GIF data" : GifReason(gif->Error));
    const int screen_y = frame.Top + y;
    for (int x = 0; x < frame.Width; ++x) {
      const int index = line[x];
      // Tested before transparency and clipping, so a bad index fails the whole file even at a
      // pixel that would not be drawn.
      if (index >= colours->ColorCount) return Fail(error, "GIF colour index out of range");
      const int screen_x = frame.Left + x;
      // Left and Top are unsigned in the file, so only the right and lower edges need a test. A
      // frame 10 wide at Left 95 on a 100-wide screen keeps its first five columns.
      if (index == transparent || screen_x >= screen_width || screen_y >= screen_height) continue;
      const GifColorType& c = colours->Colors[index];
      pixels[static_cast<size_t>(screen_y) * screen_width + screen_x] = MakeArgb(0xFF, c.Red, c.Green, c.Blue);
    }
  }
  // Reading one record further shows whether the data stopped right after the pixels. Other errors
  // here are ignored, because the frame is already complete.
  GifRecordType next = UNDEFINED_RECORD_TYPE;
  if (DGifGetRecordType(gif.get(), &next) == GIF_ERROR && source.truncated) return Fail(error, "truncated GIF data");
  return Image(screen_width, screen_height, std::move(pixels));
}

// The fallback palette: a 6x6x6 colour cube, a 39-step grey ramp and, last,
// a slot for the transparent index.
constexpr int kCubeSize = 216;
// 216 + 39 + 1 fills the 256 entries exactly; a change to either count must keep that sum, since
// the transparent slot is the last one.
constexpr int kGreySteps = 39;
constexpr int kFixedTransparentIndex = kMaxColours - 1;

// A cube index is red * 36 + green * 6 + blue with levels 0 to 5, each level worth 51. Index 100
// has levels 2, 4, 4, which is the colour (102, 204, 204). NearestFixedIndex relies on this
// layout.
std::array<Argb, kMaxColours> MakeFixedPalette() {
  std::array<Argb, kMaxColours> palette{};
  for (int i = 0; i < kCubeSize; ++i)
    palette[i] = MakeArgb(0xFF, static_cast<uint8_t>(i / 36 * 51), static_cast<uint8_t>(i / 6 % 6 * 51),
                          static_cast<uint8_t>(i % 6 * 51));
  for (int k = 0; k < kGreySteps; ++k) {
    // Rounds (k + 1) * 255 / 40 to nearest, giving 6 for the first step and 249 for the last.
    // Black and white are left out because the cube already has them.
    const auto v = static_cast<uint8_t>(((k + 1) * 255 + 20) / 40);
    palette[kCubeSize + k] = MakeArgb(0xFF, v, v, v);
  }
  palette[kFixedTransparentIndex] = MakeArgb(0xFF, 0xFF, 0xFF, 0xFF);
  return palette;
}

const std::array<Argb, kMaxColours>& FixedPalette() {
  static const std::array<Argb, kMaxColours> palette = MakeFixedPalette();
  return palette;
}

int Distance(Argb a, Argb b) {
  const int dr = RedOf(a) - RedOf(b);
  const int dg = GreenOf(a) - GreenOf(b);
  const int db = BlueOf(a) - BlueOf(b);
  return dr * dr + dg * dg + db * db;
}

// Rounds each channel to its nearest cube level, then lets a grey step replace that entry only if
// it is strictly closer. For (128, 128, 128) the cube offers 153 at squared distance 1875; the
// mean gives grey step 19, whose value is 128, so the result is 216 + 19 = 235.
uint8_t NearestFixedIndex(Argb p) {
  const auto level = [](uint8_t v) { return (v + 25) / 51; };
  int best = level(RedOf(p)) * 36 + level(GreenOf(p)) * 6 + level(BlueOf(p));
  const int mean = (RedOf(p) + GreenOf(p) + BlueOf(p)) / 3;
  const int grey = (mean * 40 + 127) / 255 - 1;
  // The steps on both sides are tried as well, since the estimate is rounded. Clamping matters at
  // the ends: black gives grey -1 and white gives 39, both outside the ramp.
  for (int k = std::max(grey - 1, 0); k <= std::min(grey + 1, kGreySteps - 1); ++k) {
    if (Distance(p, FixedPalette()[kCubeSize + k]) < Distance(p, FixedPalette()[best])) best = kCubeSize + k;
  }
  return static_cast<uint8_t>(best);
}

// indices holds one palette position per pixel, row by row from the top. transparent_index stays
// NO_TRANSPARENT_COLOR when no pixel is transparent, and Encode then writes no control extension.
struct IndexedImage {
  std::vector<Argb> palette;
  std::vector<GifPixelType> indices;
  int transparent_index = NO_TRANSPARENT_COLOR;
};

// Uses the picture's own colours when they fit; otherwise the fixed palette.
IndexedImage Quantise(const Image& image, const GifEncodeOptions& options) {
  const auto is_transparent = [&](Argb p) {
    return AlphaOf(p) == 0 || (options.transparent_rgb && (p & kRgbMask) == (*options.transparent_rgb & kRgbMask));
  };
  IndexedImage out;
  out.indices.resize(image.pixels().size());
  // Keyed by RGB without alpha, so pixels that differ only in partial alpha share one palette
  // entry.
  std::unordered_map<Argb, uint8_t> exact;
  bool any_transparent = false;
  bool fits = true;
  for (Argb p : image.pixels()) {
    if (is_transparent(p)) {
      any_transparent = true;
    } else if (!exact.contains(p & kRgbMask)) {
      // Tested before inserting, so positions stay within 0 to 255 and fit uint8_t. Stopping here
      // may leave any_transparent unset; the fixed-palette pass finds transparent pixels for
      // itself.
      if (exact.size() == kMaxColours) {
        fits = false;
        break;
      }
      exact.emplace(p & kRgbMask, static_cast<uint8_t>(out.palette.size()));
      out.palette.push_back(MakeArgb(0xFF, RedOf(p), GreenOf(p), BlueOf(p)));
    }
  }
  // 256 opaque colours and a transparent entry would need 257 slots.
  if (fits && any_transparent && out.palette.size() == kMaxColours) fits = false;

  if (fits) {
    if (any_transparent) {
      // The transparent entry goes after the colours, so positions already stored in exact stay
      // valid.
      out.transparent_index = static_cast<int>(out.palette.size());
      out.palette.push_back(options.transparent_rgb ? (*options.transparent_rgb | 0xFF000000) : 0xFFFFFFFF);
    }
    for (size_t i = 0; i < out.indices.size(); ++i) {
      const Argb p = image.pixels()[i];
      out.indices[i] = static_cast<GifPixelType>(is_transparent(p) ? out.transparent_index : exact.at(p & kRgbMask));
    }
    return out;
  }

  // NearestFixedIndex returns at most 254, so opaque white maps to cube entry 215 and never to the
  // transparent slot, although both hold white.
  out.palette.assign(FixedPalette().begin(), FixedPalette().end());
  for (size_t i = 0; i < out.indices.size(); ++i) {
    const Argb p = image.pixels()[i];
    if (is_transparent(p)) {
      out.indices[i] = kFixedTransparentIndex;
      out.transparent_index = kFixedTransparentIndex;
    } else {
      out.indices[i] = NearestFixedIndex(p);
    }
  }
  return out;
}

// Catches the exception here because it must not travel through giflib's C frames; WriteToMemory
// reports the failure as a count of 0.
bool Append(std::vector<uint8_t>* out, const uint8_t* data, size_t length) noexcept {
  try {
    out->insert(out->end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

int WriteToMemory(GifFileType* gif, const GifByteType* data, int length) {
  auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
  if (length <= 0) return 0;
  return Append(out, data, static_cast<size_t>(length)) ? length : 0;
}

struct EncoderCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  }
};

struct ColourMapFreer {
  void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

std::optional<std::vector<uint8_t>> Encode(const Image& image, const GifEncodeOptions& options, std::string* error) {
  if (image.empty()) return Fail(error, "empty image");
  IndexedImage indexed = Quantise(image, options);

  // Colour tables hold a power of two entries, at least two.
  int table_size = 2;
  while (table_size < static_cast<int>(indexed.palette.size())) table_size *= 2;
  // giflib makes a colour map only for a power of two, so five colours get a table of eight. The
  // black padding is not referred to by any index.
  std::vector<GifColorType> table(table_size, GifColorType{0, 0, 0});
  for (size_t i = 0; i < indexed.palette.size(); ++i)
    table[i] = GifColorType{RedOf(indexed.palette[i]), GreenOf(indexed.palette[i]), BlueOf(indexed.palette[i])};
  std::unique_ptr<ColorMapObject, ColourMapFreer> map(GifMakeMapObject(table_size, table.data()));
  if (!map) return Fail(error, "out of memory");

  // Must outlive gif: giflib writes through this address, including when EncoderCloser closes the
  // handle on an early return.
  std::vector<uint8_t> out;
  int open_error = 0;
  std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&out, WriteToMemory, &open_error));
  if (!gif) return Fail(error, GifReason(open_error));
  // Has to precede EGifPutScreenDesc, which writes the version into the file's signature.
  EGifSetGifVersion(gif.get(), true);
  if (EGifPutScreenDesc(gif.get(), image.width(), image.height(), map->BitsPerPixel, 0, map.get()) == GIF_ERROR)
    return Fail(error, GifReason(gif->Error));
  // The extension applies to the image that follows it, so it must be written before the image
  // descriptor.
  if (indexed.transparent_index != NO_TRANSPARENT_COLOR) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSAL_UNSPECIFIED;
    control.DelayTime = 0;
    control.TransparentColor = indexed.transparent_index;
    GifByteType extension[4];
    const size_t length = EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension) == GIF_ERROR)
      return Fail(error, GifReason(gif->Error));
  }
  if (EGifPutImageDesc(gif.get(), 0, 0, image.width(), image.height(), false, nullptr) == GIF_ERROR)
    return Fail(error, GifReason(gif->Error));
  for (int y = 0; y < image.height(); ++y) {
    if (EGifPutLine(gif.get(), indexed.indices.data() + static_cast<size_t>(y) * image.width(), image.width()) ==
        GIF_ERROR)
      return Fail(error, GifReason(gif->Error));
  }
  int close_error = 0;
  // release() keeps EncoderCloser from closing the handle a second time. Closing writes the
  // trailer byte, so out is complete only afterwards and a failure here fails the encoding.
  if (EGifCloseFile(gif.release(), &close_error) == GIF_ERROR) return Fail(error, GifReason(close_error));
  return out;
}

}  // namespace

std::optional<Image> DecodeGif(std::span<const uint8_t> file, std::string* error) {
  try {
    return Decode(file, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::optional<std::vector<uint8_t>> EncodeGif(const Image& image, const GifEncodeOptions& options, std::string* error) {
  try {
    return Encode(image, options, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

}  // namespace qz::imaging
