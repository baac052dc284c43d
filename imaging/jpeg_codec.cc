/*
 * Decodes a JPEG in memory to opaque pixels and encodes an Image as a JFIF file, dropping alpha,
 * with libjpeg working through error and data callbacks. Decode and Encode hold the containers and
 * an owner object that destroys the library struct on scope exit. The setjmp-guarded functions
 * they call return false after an error and leave the reason in ErrorManager. ReadHeader must
 * succeed before ReadPixels, which continues on the same struct with a jump point of its own.
 */
#include "imaging/jpeg_codec.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>

namespace qz::imaging {
namespace {

constexpr int kMaxScans = 500;
constexpr size_t kOutputChunk = 16384;

// libjpeg reports errors through error_exit, which here jumps back with
// longjmp. Each function that sets the jump point holds only plain pointers
// and numbers in its frame, and the callbacks never leave a C++ object on the
// stack when they raise an error; containers live in the callers.

struct ErrorManager {
  // Must stay the first member: cinfo->err points at it, and the callbacks cast that pointer back
  // to ErrorManager. The message buffer has room for a six-character prefix and libjpeg's longest
  // text.
  jpeg_error_mgr base;
  jmp_buf jump;
  char message[6 + JMSG_LENGTH_MAX];
};

[[noreturn]] void Abort(j_common_ptr cinfo, const char* reason) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(manager->message, sizeof manager->message, "%s", reason);
  std::longjmp(manager->jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* manager = reinterpret_cast<ErrorManager*>(cinfo->err);
  // Copies the six characters without a terminator; format_message writes the rest from there and
  // ends the string.
  std::memcpy(manager->message, "JPEG: ", 6);
  (*cinfo->err->format_message)(cinfo, manager->message + 6);
  std::longjmp(manager->jump, 1);
}

// Warnings are silent, except that running out of data is an error: the
// library would otherwise pad the picture with grey.
void OnMessage(j_common_ptr cinfo, int level) {
  // Negative levels are warnings, the others trace messages. The memory source raises
  // JWRN_JPEG_EOF when its bytes run out, and the jump made here stops it from carrying on with a
  // made-up end marker.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) Abort(cinfo, "truncated JPEG data");
}

// The library's default would print to stderr.
void OutputNothing(j_common_ptr) {}

void InstallErrorManager(ErrorManager* manager) {
  jpeg_std_error(&manager->base);
  manager->base.error_exit = OnError;
  manager->base.emit_message = OnMessage;
  manager->base.output_message = OutputNothing;
}

// Bounds the work a progressive file can ask for with thousands of tiny scans.
void LimitScans(j_common_ptr cinfo) {
  // The cast works because both library structs begin with the common fields. Scan 500 is still
  // accepted; scan 501 ends the decoding.
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    Abort(cinfo, "too many JPEG scans");
}

std::nullopt_t Fail(std::string* error, const std::string& reason) {
  if (error) *error = reason;
  return std::nullopt;
}

// cinfo holds pointers to errors and progress inside this same struct, so it must not be copied or
// moved once set up.
struct Decompressor {
  jpeg_decompress_struct cinfo;
  ErrorManager errors;
  jpeg_progress_mgr progress;
};

bool ReadHeader(Decompressor* d, const uint8_t* data, size_t size) {
  // setjmp returns 0 at first and 1 after a longjmp. The jump point dies with this function's
  // frame, so ReadPixels has to set a new one before it calls the library.
  if (setjmp(d->errors.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  // Set after jpeg_create_decompress, which clears the struct except for a few fields such as err.
  d->progress.progress_monitor = LimitScans;
  d->cinfo.progress = &d->progress;
  jpeg_mem_src(&d->cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&d->cinfo, TRUE);
  return true;
}

// Decodes into `pixels` (output_width * output_height values) through `row`,
// a buffer of output_width * 3 bytes.
bool ReadPixels(Decompressor* d, uint8_t* row, Argb* pixels) {
  if (setjmp(d->errors.jump)) return false;
  j_decompress_ptr cinfo = &d->cinfo;
  // Leaves just two layouts to unpack, one component or three; the library converts YCbCr to RGB
  // itself.
  cinfo->out_color_space = cinfo->jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(cinfo);
  const size_t width = cinfo->output_width;
  while (cinfo->output_scanline < cinfo->output_height) {
    // Worked out before the read, because jpeg_read_scanlines advances output_scanline.
    Argb* dst = pixels + width * cinfo->output_scanline;
    jpeg_read_scanlines(cinfo, &row, 1);
    if (cinfo->output_components == 1) {
      for (size_t x = 0; x < width; ++x) dst[x] = MakeArgb(0xFF, row[x], row[x], row[x]);
    } else {
      for (size_t x = 0; x < width; ++x) dst[x] = MakeArgb(0xFF, row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
  }
  // Reads on to the end-of-image marker, so a file cut off after its last row still fails as
  // truncated.
  jpeg_finish_decompress(cinfo);
  return true;
}

// Unit 1 is dots per inch and unit 2 dots per centimetre: 118 per centimetre gives 299.72 dpi.
// Other units state only an aspect ratio, so the default applies.
double DensityToDpi(int unit, unsigned density) {
  if (density == 0) return kDefaultDpi;
  if (unit == 1) return density;
  if (unit == 2) return density * 2.54;
  return kDefaultDpi;
}

class DecompressorOwner {
 public:
  // Zeroing matters for the destructor: jpeg_destroy_decompress does nothing while the memory
  // manager pointer is null, which covers a failure during creation.
  DecompressorOwner() : d_{} {
    InstallErrorManager(&d_.errors);
    d_.cinfo.err = &d_.errors.base;
  }
  ~DecompressorOwner() { jpeg_destroy_decompress(&d_.cinfo); }
  DecompressorOwner(const DecompressorOwner&) = delete;
  DecompressorOwner& operator=(const DecompressorOwner&) = delete;
  Decompressor* get() { return &d_; }

 private:
  Decompressor d_;
};

std::optional<Image> Decode(std::span<const uint8_t> file, std::string* error) {
  if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF) return Fail(error, "not a JPEG file");
  DecompressorOwner owner;
  Decompressor* d = owner.get();
  if (!ReadHeader(d, file.data(), file.size())) return Fail(error, d->errors.message);

  const jpeg_decompress_struct& cinfo = d->cinfo;
  if (cinfo.image_width > kMaxImageSide || cinfo.image_height > kMaxImageSide)
    return Fail(error, "image larger than 8192 px");
  // CMYK and YCCK files stop here, since ReadPixels asks for RGB from anything that is not grey
  // and the library has no such conversion for them.
  if (cinfo.jpeg_color_space != JCS_GRAYSCALE && cinfo.jpeg_color_space != JCS_RGB &&
      cinfo.jpeg_color_space != JCS_YCbCr)
    return Fail(error, "unsupported JPEG colour space");
  const int width = static_cast<int>(cinfo.image_width);
  const int height = static_cast<int>(cinfo.image_height);
  double dpi_x = kDefaultDpi;
  double dpi_y = kDefaultDpi;
  if (cinfo.saw_JFIF_marker) {
    dpi_x = DensityToDpi(cinfo.density_unit, cinfo.X_density);
    dpi_y = DensityToDpi(cinfo.density_unit, cinfo.Y_density);
  }

  // Three bytes per pixel even for grey, which uses only the first third. No scaling is requested,
  // so output_width equals image_width and both buffers fit what ReadPixels writes.
  std::vector<uint8_t> row(size_t{static_cast<unsigned>(width)} * 3);
  std::vector<Argb> pixels(row.size() / 3 * height);
  if (!ReadPixels(d, row.data(), pixels.data())) return Fail(error, d->errors.message);
  return Image(width, height, std::move(pixels), dpi_x, dpi_y);
}

// Destination manager that appends the compressed bytes to a vector.
struct VectorDestination {
  // Must stay the first member, because the callbacks cast cinfo->dest back to VectorDestination.
  jpeg_destination_mgr base;
  std::vector<uint8_t>* out;
  JOCTET buffer[kOutputChunk];
};

bool Append(std::vector<uint8_t>* out, const JOCTET* data, size_t length) noexcept {
  try {
    out->insert(out->end(), data, data + length);
    return true;
  } catch (...) {
    return false;
  }
}

void ResetBuffer(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  destination->base.next_output_byte = destination->buffer;
  destination->base.free_in_buffer = kOutputChunk;
}

// Takes the whole buffer without looking at free_in_buffer, as libjpeg's contract for this
// callback requires. A failed append becomes a library error, which ends in OnError and jumps back
// to WriteImage.
boolean FlushFullBuffer(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  if (!Append(destination->out, destination->buffer, kOutputChunk)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
  ResetBuffer(cinfo);
  return TRUE;
}

void FlushRest(j_compress_ptr cinfo) {
  auto* destination = reinterpret_cast<VectorDestination*>(cinfo->dest);
  // With 16000 bytes still free, 384 are pending and get appended.
  const size_t used = kOutputChunk - destination->base.free_in_buffer;
  if (!Append(destination->out, destination->buffer, used)) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

struct Compressor {
  jpeg_compress_struct cinfo;
  ErrorManager errors;
  VectorDestination destination;
};

// Plain values only, so that WriteImage can take its input without a C++ container in the frame
// that longjmp returns to.
struct JpegWriteJob {
  const Argb* pixels;
  JDIMENSION width;
  JDIMENSION height;
  int quality;
  UINT16 density;
};

bool WriteImage(Compressor* c, const JpegWriteJob* job, uint8_t* row) {
  if (setjmp(c->errors.jump)) return false;
  j_compress_ptr cinfo = &c->cinfo;
  jpeg_create_compress(cinfo);
  c->destination.base.init_destination = ResetBuffer;
  c->destination.base.empty_output_buffer = FlushFullBuffer;
  c->destination.base.term_destination = FlushRest;
  cinfo->dest = &c->destination.base;
  cinfo->image_width = job->width;
  cinfo->image_height = job->height;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // Needs in_color_space set first and overwrites quality and density, so those settings must
  // follow it.
  jpeg_set_defaults(cinfo);
  jpeg_set_quality(cinfo, job->quality, TRUE);
  cinfo->write_JFIF_header = TRUE;
  cinfo->density_unit = 1;
  cinfo->X_density = job->density;
  cinfo->Y_density = job->density;
  jpeg_start_compress(cinfo, TRUE);
  for (JDIMENSION y = 0; y < job->height; ++y) {
    const Argb* src = job->pixels + size_t{job->width} * y;
    for (JDIMENSION x = 0; x < job->width; ++x) {
      row[3 * x] = RedOf(src[x]);
      row[3 * x + 1] = GreenOf(src[x]);
      row[3 * x + 2] = BlueOf(src[x]);
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Flushes the last bytes through FlushRest; the output is not a whole file before this returns.
  jpeg_finish_compress(cinfo);
  return true;
}

class CompressorOwner {
 public:
  explicit CompressorOwner(std::vector<uint8_t>* out) : c_{} {
    InstallErrorManager(&c_.errors);
    c_.cinfo.err = &c_.errors.base;
    c_.destination.out = out;
  }
  ~CompressorOwner() { jpeg_destroy_compress(&c_.cinfo); }
  CompressorOwner(const CompressorOwner&) = delete;
  CompressorOwner& operator=(const CompressorOwner&) = delete;
  Compressor* get() { return &c_; }

 private:
  Compressor c_;
};

std::optional<std::vector<uint8_t>> Encode(const Image& image, const JpegEncodeOptions& options, std::string* error) {
  if (image.empty()) return Fail(error, "empty image");
  if (options.quality < 1 || options.quality > 100) return Fail(error, "JPEG quality must be 1 to 100");
  // NaN and infinity become 0 and are refused below. The bounds apply after rounding, because the
  // file stores 16-bit whole numbers: 0.4 is refused and 65535.4 is stored as 65535.
  const double density = std::isfinite(options.dpi) ? std::round(options.dpi) : 0;
  if (density < 1 || density > 65535) return Fail(error, "invalid dpi");

  std::vector<uint8_t> out;
  std::vector<uint8_t> row(size_t{static_cast<unsigned>(image.width())} * 3);
  // On the heap because the struct carries the 16384-byte output buffer. It keeps the address of
  // out, which is declared earlier and so outlives it.
  auto owner = std::make_unique<CompressorOwner>(&out);
  const JpegWriteJob job{image.pixels().data(), static_cast<JDIMENSION>(image.width()),
                         static_cast<JDIMENSION>(image.height()), options.quality, static_cast<UINT16>(density)};
  if (!WriteImage(owner->get(), &job, row.data())) return Fail(error, owner->get()->errors.message);
  return out;
}

}  // namespace

std::optional<Image> DecodeJpeg(std::span<const uint8_t> file, std::string* error) {
  try {
    return Decode(file, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

std::optional<std::vector<uint8_t>> EncodeJpeg(const Image& image, const JpegEncodeOptions& options,
                                               std::string* error) {
  try {
    return Encode(image, options, error);
  } catch (const std::bad_alloc&) {
    return Fail(error, "out of memory");
  }
}

}  // namespace qz::imaging
