#include "signing/ink/image_export.h"

#include <algorithm>

#include "base/trace.h"
#include "imaging/bmp_codec.h"
#include "imaging/cairo_canvas.h"
#include "imaging/gif_codec.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_codec.h"
#include "signing/ink/stroke_renderer.h"

namespace qz::ink {
namespace {

constexpr imaging::Argb kOpaqueWhite = 0xFFFFFFFF;
constexpr imaging::Argb kTransparentWhite = 0x00FFFFFF;

imaging::Argb BackgroundOf(SignImageKind kind) {
  return kind == SignImageKind::kPng ? kTransparentWhite : kOpaqueWhite;
}

struct Box {
  int left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

// Walks the records once; `erase(x, y, half_side)` fills an erase square.
template <typename Erase>
void DrawRecords(PenEngine& engine, imaging::Canvas& canvas, Erase erase) {
  int prev_x = 0, prev_y = 0;
  float poly_x = 0, poly_y = 0;
  for (size_t i = 0; i < engine.points.size(); ++i) {
    const tagPenPoint p = engine.points[i];
    const auto type = static_cast<PenPointType>(p.type);
    switch (type) {
      case PenPointType::kDown:
      case PenPointType::kMove:
        DrawStrokePoint(engine, &canvas, type, p.word, p.x, p.y);
        break;
      case PenPointType::kColor:
        engine.pen_color = ColorOf(p);
        continue;
      case PenPointType::kErase:
        erase(p.x, p.y, static_cast<int>(p.word));
        continue;
      case PenPointType::kPolylineStart:
        poly_x = p.x;
        poly_y = p.y;
        continue;
      case PenPointType::kPolylinePoint:
        DrawPenLine(engine, canvas, poly_x, poly_y, p.x, p.y, static_cast<float>(WidthLevelOf(p.word)));
        poly_x = p.x;
        poly_y = p.y;
        continue;
      default:
        if (!engine.taper_skip) {
          DrawStrokePoint(engine, &canvas, PenPointType::kMove, p.word, p.x, p.y);
          DrawStrokePoint(engine, &canvas, type, p.word, p.x, p.y);
        } else if (engine.segment_drawn) {
          DrawPenLine(engine, canvas, engine.last_drawn_x, engine.last_drawn_y, static_cast<float>(prev_x),
                      static_cast<float>(prev_y), engine.current_width);
        }
        break;
    }
    prev_x = p.x;
    prev_y = p.y;
  }
}

}  // namespace

std::optional<imaging::Image> RenderPicture(PenEngine& engine, SignImageKind kind) {
  auto canvas = imaging::CairoCanvas::Create(engine.canvas.width(), engine.canvas.height());
  if (!canvas) return std::nullopt;
  const imaging::Argb background = BackgroundOf(kind);
  canvas->Clear(background);
  if (engine.background) canvas->DrawImage(*engine.background, engine.background_rect);

  if (engine.HasInk()) {
    const int width = canvas->width(), height = canvas->height();
    DrawRecords(engine, *canvas, [&](int x, int y, int h) {
      const Box box{std::max(x - h, 0), std::max(y - h, 0), std::min(x + h, width), std::min(y + h, height)};
      if (box.empty()) return;
      if (imaging::AlphaOf(background) == 0xFF) {
        canvas->FillRect({static_cast<float>(box.left), static_cast<float>(box.top),
                          static_cast<float>(box.right - box.left), static_cast<float>(box.bottom - box.top)},
                         background);
        return;
      }
      for (int row = box.top; row < box.bottom; ++row)
        for (int col = box.left; col < box.right; ++col) canvas->SetPixel(col, row, background);
    });
  }

  if (engine.finger) {
    const imaging::RectF& r = engine.finger_rect;
    base::TraceF("rcFrImg: %.1f %.1f %.1f %.1f\n", r.x, r.y, r.width, r.height);
    canvas->DrawImage(*engine.finger, r);
  }
  return canvas->Snapshot(kExportDpi);
}

std::optional<std::vector<uint8_t>> EncodeSignImage(const imaging::Image& picture, SignImageKind kind) {
  const double dpi = picture.dpi_x();
  switch (kind) {
    case SignImageKind::kBmp:
      return imaging::EncodeBmp(picture, {.bits_per_pixel = 32, .dpi = dpi});
    case SignImageKind::kJpeg:
      return imaging::EncodeJpeg(picture, {.dpi = dpi});
    case SignImageKind::kGif:
      return imaging::EncodeGif(picture, {.transparent_rgb = kOpaqueWhite});
    default:
      return imaging::EncodePng(picture, {.dpi = dpi});
  }
}

bool RenderImage(PenEngine& engine, SignImageKind kind, std::vector<uint8_t>* out) {
  const std::optional<imaging::Image> picture = RenderPicture(engine, kind);
  if (!picture) return false;
  std::optional<std::vector<uint8_t>> file = EncodeSignImage(*picture, kind);
  if (!file) return false;
  *out = std::move(*file);
  return true;
}

void ReplayOnDeviceContext(PenEngine& engine, imaging::Canvas& surface, uint32_t background_rgb, int margin) {
  const imaging::Argb fill = 0xFF000000 | background_rgb;
  const Rect canvas = engine.canvas;
  DrawRecords(engine, surface, [&](int x, int y, int h) {
    const Box box{std::max(x - h, margin), std::max(y - h, margin), std::min(x + h, canvas.right - margin),
                  std::min(y + h, canvas.bottom - margin)};
    if (box.empty()) return;
    surface.FillRect({static_cast<float>(box.left), static_cast<float>(box.top),
                      static_cast<float>(box.right - box.left), static_cast<float>(box.bottom - box.top)},
                     fill);
  });
}

}  // namespace qz::ink
