// Encoding a 1262 by 736 signature canvas through our codecs, beside plain
// libpng and libjpeg-turbo on the same pixels at the same settings.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imaging/bmp_codec.h"
#include "imaging/cairo_canvas.h"
#include "imaging/gif_codec.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_codec.h"

namespace {

using qz::imaging::Image;

// Both sizes feed the canvas and the plain encoders' headers and row offsets. The pixels come from
// the image and the offsets from these constants, so the two must stay equal.
constexpr int kWidth = 1262;
constexpr int kHeight = 736;

// A few looping strokes of varying width in dark blue on a transparent canvas.
const Image& SignatureImage() {
  // Drawn once, at the first call, then shared. The benchmarks fetch it before their timing loops,
  // which keeps the drawing out of the measured time.
  static const Image image = [] {
    auto canvas = qz::imaging::CairoCanvas::Create(kWidth, kHeight);
    canvas->Clear(0x00FFFFFF);
    for (int stroke = 0; stroke < 6; ++stroke) {
      float px = 80.0f + stroke * 190.0f, py = 360.0f;
      for (int i = 1; i < 400; ++i) {
        // t runs from 0.025 to 9.975, so a stroke drifts about 160 pixels right and swings 40 to
        // either side. The last one starts at 1030 and stays below 1230, inside the width; y stays
        // within 210 to 510.
        const float t = i / 40.0f;
        const float x = 80.0f + stroke * 190.0f + t * 16.0f + 40.0f * std::sin(t * 2.1f);
        const float y = 360.0f + 150.0f * std::sin(t * 1.3f + stroke) * std::cos(t * 0.7f);
        canvas->DrawLine(px, py, x, y, 1.5f + 2.5f * std::fabs(std::sin(t)), 0xFF102080);
        px = x;
        py = y;
      }
    }
    return canvas->Snapshot(300);
  }();
  return image;
}

std::vector<uint8_t> RgbaBytes(const Image& image) {
  std::vector<uint8_t> rgba;
  rgba.reserve(image.pixels().size() * 4);
  for (auto p : image.pixels()) {
    rgba.insert(rgba.end(), {qz::imaging::RedOf(p), qz::imaging::GreenOf(p), qz::imaging::BlueOf(p),
                             qz::imaging::AlphaOf(p)});
  }
  return rgba;
}

// libpng hands over the file in pieces, so each is appended; the io pointer is the vector given to
// png_set_write_fn.
void AppendToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Plain libpng: 8-bit RGBA, zlib level 6, pHYs, default filters.
bool PlainPng(png_bytepp rows, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a failure by jumping back here, where setjmp then
  // returns nonzero. The output may already hold part of a file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, AppendToVector, nullptr);
  png_set_compression_level(png, 6);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // pHYs counts pixels per metre: 300 dpi / 0.0254 = 11811, the density the other encoder is asked
  // for.
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);
  // libpng keeps these pointers rather than copying the pixels, so the rows must outlive
  // png_write_png, which writes header, rows and end in one call.
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void BM_PngOurs(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state) benchmark::DoNotOptimize(qz::imaging::EncodePng(image, {.dpi = 300}));
}
BENCHMARK(BM_PngOurs)->Unit(benchmark::kMillisecond);

void BM_PngPlainLibpng(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state) {
    // The conversion to RGBA bytes is part of any encoder's work on these pixels.
    std::vector<uint8_t> rgba = RgbaBytes(image);
    std::vector<png_bytep> rows(kHeight);
    // A row takes 1262 * 4 = 5048 bytes, so row 1 starts at byte 5048 and row 735 at 3710280.
    for (int y = 0; y < kHeight; ++y) rows[y] = rgba.data() + static_cast<size_t>(y) * kWidth * 4;
    std::vector<uint8_t> out;
    if (!PlainPng(rows.data(), &out)) state.SkipWithError("libpng failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PngPlainLibpng)->Unit(benchmark::kMillisecond);

void BM_JpegOurs(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state) benchmark::DoNotOptimize(qz::imaging::EncodeJpeg(image, {.dpi = 300, .quality = 75}));
}
BENCHMARK(BM_JpegOurs)->Unit(benchmark::kMillisecond);

// The base must stay the first member: libjpeg knows only its address, and JpegErrorExit casts
// that back to the whole struct.
struct JpegError {
  jpeg_error_mgr base;
  jmp_buf jump;
};

// libjpeg's error_exit must not return, and the default one ends the process; the jump lets
// PlainJpeg return false instead.
void JpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1); }

// Plain libjpeg-turbo: quality 75, JFIF 300 dpi, into a malloc'd buffer.
bool PlainJpeg(const uint8_t* rgb, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegError error;
  cinfo.err = jpeg_std_error(&error.base);
  // Set after jpeg_std_error, which fills in every handler and would overwrite this one.
  error.base.error_exit = JpegErrorExit;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  // The colour space must be known before jpeg_set_defaults, which derives the file's components
  // from it. Quality and density come after, since the defaults reset them.
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, TRUE);
  cinfo.density_unit = 1;
  cinfo.X_density = 300;
  cinfo.Y_density = 300;
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline itself, so the loop needs no counter.
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(cinfo.next_scanline) * kWidth * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

void BM_JpegPlainLibjpeg(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state) {
    std::vector<uint8_t> rgb;
    rgb.reserve(image.pixels().size() * 3);
    // JPEG has no alpha, so only three bytes a pixel are passed on.
    for (auto p : image.pixels()) rgb.insert(rgb.end(), {qz::imaging::RedOf(p), qz::imaging::GreenOf(p), qz::imaging::BlueOf(p)});
    // A null buffer makes jpeg_mem_dest allocate its own, so each pass starts from null and frees
    // the result below.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (!PlainJpeg(rgb.data(), &buffer, &size)) state.SkipWithError("libjpeg failed");
    benchmark::DoNotOptimize(buffer);
    std::free(buffer);
  }
}
BENCHMARK(BM_JpegPlainLibjpeg)->Unit(benchmark::kMillisecond);

void BM_BmpOurs(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state) benchmark::DoNotOptimize(qz::imaging::EncodeBmp(image, {.bits_per_pixel = 32, .dpi = 300}));
}
BENCHMARK(BM_BmpOurs)->Unit(benchmark::kMillisecond);

void BM_GifOurs(benchmark::State& state) {
  const Image& image = SignatureImage();
  for (auto _ : state)
    benchmark::DoNotOptimize(qz::imaging::EncodeGif(image, {.transparent_rgb = 0xFFFFFF}));
}
BENCHMARK(BM_GifOurs)->Unit(benchmark::kMillisecond);

}  // namespace
