/*
 * Turns PNG bytes into an Image and an Image into PNG bytes, with both ends in memory. The public
 * functions wrap Decode and Encode, which own the containers and the libpng handles and pass raw
 * pointers to ReadHeader, ReadRows and WriteImage, where the jump points are set. libpng fetches
 * and delivers its bytes through small callbacks. A libpng error lands in OnError, which stores
 * the message in an ErrorSink and jumps back into the running step, which then returns false.
 * ReadHeader has to succeed before ReadRows, because it fixes the row layout and the number of
 * passes.
 */
#include "imaging/png_codec.h"

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace qz::imaging {
namespace {

constexpr double kMetresPerInch = 0.0254;
constexpr png_alloc_size_t kMaxAncillaryChunkBytes = 8 << 20;

// libpng reports errors by longjmp. Each function here that sets a jump point
// holds only plain pointers and numbers in its frame, and the callbacks that
// libpng calls never leave a C++ object on the stack when they raise an error;
// every container lives in a caller that libpng cannot jump out of.

struct ErrorSink {
  char message[160];
};

// Copies the message into the sink, cut to 159 characters and a terminator. libpng requires an
// error handler not to return, hence the jump to the latest setjmp.
void OnError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<ErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

// Drops warnings, which libpng would print to stderr if it had no handler.
void OnWarning(png_structp, png_const_charp) {}

// The nullopt_t result converts to either optional type, so a caller can set the reason and return
// in one statement.
std::nullopt_t Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return std::nullopt;
}

struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t offset;
  bool truncated;
};

void ReadFromMemory(png_structp png, png_bytep out, size_t length) {
  auto* source = static_cast<MemorySource*>(png_get_io_ptr(png));
  // The offset stays at or below the size, so the subtraction cannot wrap and a huge length fails
  // the comparison.
  if (length > source->size - source->offset) {
    source->truncated = true;
    png_error(png, "truncated PNG data");
  }
  std::memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

struct PngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int passes;
  double dpi_x;
  double dpi_y;
};

// The IHDR chunk must come first; its sides are checked here so that an
// oversized picture is refused with a clear reason before libpng sees it.
bool ClaimsOversize(std::span<const uint8_t> file) {
  // 24 bytes are the 8-byte signature, the chunk's length and type, and two 4-byte sides. A
  // shorter file or another first chunk is left for libpng to reject.
  if (file.size() < 24 || std::memcmp(file.data() + 12, "IHDR", 4) != 0) return false;
  return png_get_uint_32(file.data() + 16) > kMaxImageSide || png_get_uint_32(file.data() + 20) > kMaxImageSide;
}

// Reads up to the image data and sets the transforms that give 8-bit RGBA rows.
bool ReadHeader(png_structp png, png_infop info, MemorySource* source, PngHeader* header) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, source, ReadFromMemory);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_chunk_malloc_max(png, kMaxAncillaryChunkBytes);
  // Skip every ancillary chunk but pHYs unread: libpng would otherwise buffer
  // chunks such as sPLT at whatever length they claim.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  // Must follow the blanket call, which puts pHYs on the skip list; this takes it off again. The
  // negative count there does not cover tRNS, so transparency still arrives.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, reinterpret_cast<png_const_bytep>("pHYs"), 1);
  png_read_info(png, info);

  int bit_depth = 0;
  int colour_type = 0;
  png_get_IHDR(png, info, &header->width, &header->height, &bit_depth, &colour_type, nullptr, nullptr, nullptr);
  const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  // The transforms are chosen by the file's own colour type and depth, and must be set before
  // png_read_update_info.
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparency) png_set_tRNS_to_alpha(png);
  // Scales instead of cutting off the low byte: 0x00FF becomes 1, not 0.
  if (bit_depth == 16) png_set_scale_16(png);
  if (!(colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  // Adds an opaque fourth byte where neither an alpha channel nor tRNS supplies one.
  if (!(colour_type & PNG_COLOR_MASK_ALPHA) && !transparency) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // 7 for an Adam7 file, 1 for one that is not interlaced.
  header->passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // ReadRows steps through its buffer by width * 4, so a longer row would run past the end of the
  // last one.
  if (png_get_rowbytes(png, info) != size_t{header->width} * 4) png_error(png, "unexpected row layout");

  png_uint_32 x = 0;
  png_uint_32 y = 0;
  int unit = 0;
  // Both defaults stand unless the unit is the metre and both axes are non-zero; 3780 pixels per
  // metre gives 96.012 dpi.
  header->dpi_x = header->dpi_y = kDefaultDpi;
  if (png_get_pHYs(png, info, &x, &y, &unit) && unit == PNG_RESOLUTION_METER && x > 0 && y > 0) {
    header->dpi_x = x * kMetresPerInch;
    header->dpi_y = y * kMetresPerInch;
  }
  return true;
}

// Reads every pass of the image into `rgba` and then the chunks up to IEND.
bool ReadRows(png_structp png, png_infop info, const PngHeader* header, uint8_t* rgba) {
  // ReadHeader's jump point ended when that function returned, so a new one is needed.
  if (setjmp(png_jmpbuf(png))) return false;
  const size_t stride = size_t{header->width} * 4;
  for (int pass = 0; pass < header->passes; ++pass) {
    // Each pass of an interlaced file fills in further pixels of the same rows, so the buffer must
    // keep its contents between passes.
    for (png_uint_32 y = 0; y < header->height; ++y) png_read_row(png, rgba + stride * y, nullptr);
  }
  png_read_end(png, info);
  return true;
}

// Owns the read and info structs, so each return path from Decode frees them. Copying is deleted
// because two copies would free the same structs. The sink must outlive the object.
class ReadHandles {
 public:
  explicit ReadHandles(ErrorSink* sink)
      : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~ReadHandles() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
  ReadHandles(const ReadHandles&) = delete;
  ReadHandles& operator=(const ReadHandles&) = delete;

  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

std::optional<Image> Decode(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return Fail(error, "not a PNG file");
  if (ClaimsOversize(file)) return Fail(error, "image larger than 8192 px");
  ErrorSink sink{};
  ReadHandles handles(&sink);
  if (!handles.ok()) return Fail(error, "out of memory");
  MemorySource source{file.data(), file.size(), 0, false};
  PngHeader header{};
  const auto failure = [&] {
    // The flag wins over libpng's text, so running out of bytes gives the same reason in either
    // step.
    return Fail(error, source.truncated ? std::string("truncated PNG data") : "PNG: " + std::string(sink.message));
  };
  if (!ReadHeader(handles.png(), handles.info(), &source, &header)) return failure();

  std::vector<Argb> pixels(size_t{header.width} * header.height);
  if (!ReadRows(handles.png(), handles.info(), &header, reinterpret_cast<uint8_t*>(pixels.data()))) return failure();
  // libpng has stored the bytes R, G, B, A in the memory of each Argb. They are copied out before
  // the value is overwritten: hex 10 20 30 80 becomes 0x80102030.
  for (Argb& p : pixels) {
    uint8_t rgba[4];
    std::memcpy(rgba, &p, 4);
    p = MakeArgb(rgba[3], rgba[0], rgba[1], rgba[2]);
  }
  return Image(static_cast<int>(header.width), static_cast<int>(header.height), std::move(pixels), header.dpi_x,
               header.dpi_y);
}

struct MemoryDestination {
  std::vector<uint8_t>* out;
};

// Turns an allocation failure into false, so that no exception travels through libpng's C frames.
bool Append(std::vector<uint8_t>* out, const uint8_t* data, size_t length) noexcept {
  try {
    out->insert(out->end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void WriteToMemory(png_structp png, png_bytep data, size_t length) {
  auto* destination = static_cast<MemoryDestination*>(png_get_io_ptr(png));
  if (!Append(destination->out, data, length)) png_error(png, "out of memory");
}

// Needed although there is nothing to flush: given a null function, libpng would use its default,
// which treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

struct PngWriteJob {
  const Argb* pixels;
  png_uint_32 width;
  png_uint_32 height;
  png_uint_32 pixels_per_metre;
  int compression_level;
};

// `row` must hold width * 4 bytes and is reused for each line. On false, the destination may
// already hold part of a file.
bool WriteImage(png_structp png, png_infop info, MemoryDestination* destination, const PngWriteJob* job, uint8_t* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, destination, WriteToMemory, FlushNothing);
  png_set_compression_level(png, job->compression_level);
  png_set_IHDR(png, info, job->width, job->height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, job->pixels_per_metre, job->pixels_per_metre, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < job->height; ++y) {
    const Argb* src = job->pixels + size_t{job->width} * y;
    for (png_uint_32 x = 0; x < job->width; ++x) {
      // 0x00123456 goes out as the bytes FF FF FF 00, and 0x80102030 as 10 20 30 80.
      const Argb p = AlphaOf(src[x]) == 0 ? 0x00FFFFFF : src[x];
      row[4 * x] = RedOf(p);
      row[4 * x + 1] = GreenOf(p);
      row[4 * x + 2] = BlueOf(p);
      row[4 * x + 3] = AlphaOf(p);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

class WriteHandles {
 public:
  explicit WriteHandles(ErrorSink* sink)
      : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnError, OnWarning)) {
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~WriteHandles() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
  WriteHandles(const WriteHandles&) = delete;
  WriteHandles& operator=(const WriteHandles&) = delete;

  bool ok() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
};

std::optional<std::vector<uint8_t>> Encode(const Image& image, const PngEncodeOptions& options, std::string* error) {
  if (image.empty()) return Fail(error, "empty image");
  if (options.compression_level < 0 || options.compression_level > 9)
    return Fail(error, "PNG compression level must be 0 to 9");
  // NaN would pass both range comparisons below, so non-finite values become 0, which is refused.
  // 96 dpi is 3779.53 and is stored as 3780; the upper limit keeps the later cast in range.
  const double pixels_per_metre = std::isfinite(options.dpi) ? std::round(options.dpi / kMetresPerInch) : 0;
  if (pixels_per_metre < 1 || pixels_per_metre > PNG_UINT_31_MAX) return Fail(error, "invalid dpi");

  ErrorSink sink{};
  WriteHandles handles(&sink);
  if (!handles.ok()) return Fail(error, "out of memory");
  std::vector<uint8_t> out;
  std::vector<uint8_t> row(size_t{static_cast<unsigned>(image.width())} * 4);
  MemoryDestination destination{&out};
  const PngWriteJob job{image.pixels().data(), static_cast<png_uint_32>(image.width()),
                        static_cast<png_uint_32>(image.height()), static_cast<png_uint_32>(pixels_per_metre),
                        options.compression_level};
  if (!WriteImage(handles.png(), handles.info(), &destination, &job, row.data()))
    return Fail(error, "PNG: " + std::string(sink.message));
  return out;
}

}  // namespace

std::optional<Image> DecodePng(std::span<const uint8_t> file, std::string* error) {
  try {
    return Decode(file, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::optional<std::vector<uint8_t>> EncodePng(const Image& image, const PngEncodeOptions& options, std::string* error) {
  try {
    return Encode(image, options, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

}  // namespace qz::imaging
