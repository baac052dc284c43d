#include "imaging/cairo_canvas.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace qz::imaging {
namespace {

// Straight-alpha to premultiplied, each channel rounded to nearest.
uint32_t Premultiply(Argb color) {
  const uint32_t a = AlphaOf(color);
  auto scale = [a](uint32_t c) {
    const uint32_t t = c * a + 128;
    return (t + (t >> 8)) >> 8;
  };
  return (a << 24) | (scale(RedOf(color)) << 16) | (scale(GreenOf(color)) << 8) | scale(BlueOf(color));
}

// Premultiplied to straight alpha, rounded to nearest; transparent becomes
// 0x00FFFFFF. An opaque pixel is the same either way (the rounding gives each
// channel back), and most pixels of a picture on white paper are opaque.
Argb Unpremultiply(uint32_t pixel) {
  const uint32_t a = pixel >> 24;
  if (a == 0xFF) return pixel;
  if (a == 0) return 0x00FFFFFF;
  auto scale = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
  return (a << 24) | (scale((pixel >> 16) & 0xFF) << 16) | (scale((pixel >> 8) & 0xFF) << 8) | scale(pixel & 0xFF);
}

void SetSourceColor(cairo_t* cr, Argb color) {
  cairo_set_source_rgba(cr, RedOf(color) / 255.0, GreenOf(color) / 255.0, BlueOf(color) / 255.0,
                        AlphaOf(color) / 255.0);
}

bool IsDrawable(const RectF& rect) {
  return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
         rect.width > 0 && rect.height > 0;
}

// A premultiplied copy of `image` that cairo can use as a pattern source, or
// nullptr when cairo cannot allocate it.
cairo_surface_t* SurfaceFromImage(const Image& image) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width(), image.height());
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    std::ranges::transform(image.row(y), row, Premultiply);
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace

std::unique_ptr<CairoCanvas> CairoCanvas::Create(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return nullptr;
  }
  return std::unique_ptr<CairoCanvas>(new CairoCanvas(width, height, surface, cr));
}

CairoCanvas::CairoCanvas(int width, int height, cairo_surface_t* surface, cairo_t* cr)
    : width_(width), height_(height), surface_(surface), cr_(cr) {
  cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GOOD);
  cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
}

CairoCanvas::~CairoCanvas() {
  cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
}

uint32_t* CairoCanvas::Row(int y) const {
  unsigned char* data = cairo_image_surface_get_data(surface_);
  return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * cairo_image_surface_get_stride(surface_));
}

// Written directly rather than painted with CAIRO_OPERATOR_SOURCE: cairo
// truncates when it premultiplies a colour, and a cleared pixel should read
// back exactly as one set by SetPixel.
void CairoCanvas::Clear(Argb color) {
  cairo_surface_flush(surface_);
  const uint32_t pixel = Premultiply(color);
  for (int y = 0; y < height_; ++y) std::fill_n(Row(y), width_, pixel);
  cairo_surface_mark_dirty(surface_);
}

void CairoCanvas::ClearRect(int x, int y, int width, int height, Argb color) {
  const int64_t left = std::max<int64_t>(x, 0), top = std::max<int64_t>(y, 0);
  const int64_t right = std::min<int64_t>(int64_t{x} + width, width_);
  const int64_t bottom = std::min<int64_t>(int64_t{y} + height, height_);
  if (right <= left || bottom <= top) return;
  cairo_surface_flush(surface_);
  const uint32_t pixel = Premultiply(color);
  for (int64_t row = top; row < bottom; ++row) std::fill(Row(row) + left, Row(row) + right, pixel);
  cairo_surface_mark_dirty_rectangle(surface_, left, top, right - left, bottom - top);
}

void CairoCanvas::DrawLine(float x0, float y0, float x1, float y1, float width, Argb color) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(width)) {
    return;
  }
  cairo_new_path(cr_);
  cairo_move_to(cr_, x0 + 0.5, y0 + 0.5);
  cairo_line_to(cr_, x1 + 0.5, y1 + 0.5);
  cairo_set_line_width(cr_, width > 0 ? width : 1.0);
  SetSourceColor(cr_, color);
  cairo_stroke(cr_);
}

void CairoCanvas::FillRect(const RectF& rect, Argb color) {
  if (!IsDrawable(rect)) return;
  cairo_new_path(cr_);
  cairo_rectangle(cr_, rect.x, rect.y, rect.width, rect.height);
  SetSourceColor(cr_, color);
  cairo_fill(cr_);
}

void CairoCanvas::DrawImage(const Image& image, const RectF& dest) {
  if (image.empty() || !IsDrawable(dest)) return;
  cairo_surface_t* source = SurfaceFromImage(image);
  if (source == nullptr) return;
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(source);
  cairo_surface_destroy(source);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_matrix_t canvas_to_image;
  cairo_matrix_init_scale(&canvas_to_image, image.width() / double{dest.width}, image.height() / double{dest.height});
  cairo_matrix_translate(&canvas_to_image, -dest.x, -dest.y);
  cairo_pattern_set_matrix(pattern, &canvas_to_image);

  cairo_save(cr_);
  cairo_set_source(cr_, pattern);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, dest.x, dest.y, dest.width, dest.height);
  cairo_fill(cr_);
  cairo_restore(cr_);
  cairo_pattern_destroy(pattern);
}

Argb CairoCanvas::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  cairo_surface_flush(surface_);
  return Unpremultiply(Row(y)[x]);
}

void CairoCanvas::SetPixel(int x, int y, Argb color) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  cairo_surface_flush(surface_);
  Row(y)[x] = Premultiply(color);
  cairo_surface_mark_dirty_rectangle(surface_, x, y, 1, 1);
}

Image CairoCanvas::Snapshot(double dpi) const {
  cairo_surface_flush(surface_);
  try {
    // The rows copied whole, then the pixels that are not opaque converted.
    std::vector<Argb> pixels;
    pixels.reserve(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) pixels.insert(pixels.end(), Row(y), Row(y) + width_);
    for (Argb& pixel : pixels) {
      if (AlphaOf(pixel) != 0xFF) pixel = Unpremultiply(pixel);
    }
    return Image(width_, height_, std::move(pixels), dpi, dpi);
  } catch (const std::bad_alloc&) {
    return Image();
  }
}

}  // namespace qz::imaging
