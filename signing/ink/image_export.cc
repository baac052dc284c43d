/*
 * Draws the stored pen records into a picture, encodes that picture, or replays the records onto a
 * caller's surface. RenderPicture lays background, ink and fingerprint on a new canvas and takes a
 * snapshot, which EncodeSignImage turns into bytes. The replays go through ReplaySlice, which
 * draws ink alone and resumes from a cursor, so a walk can be split; SlicedReplay sizes the splits
 * by drawing work. Both paths hand DrawRecords a callback that decides how an erased square is
 * filled.
 */
#include "signing/ink/image_export.h"

#include <algorithm>
#include <cstdint>

#include "base/trace.h"
#include "imaging/bmp_codec.h"
#include "imaging/cairo_canvas.h"
#include "imaging/gif_codec.h"
#include "imaging/jpeg_codec.h"
#include "imaging/png_codec.h"
#include "signing/ink/record_walk.h"

namespace qz::ink {
namespace {

constexpr imaging::Argb kOpaqueWhite = 0xFFFFFFFF;
constexpr imaging::Argb kTransparentWhite = 0x00FFFFFF;

imaging::Argb BackgroundOf(SignImageKind kind) {
  return kind == SignImageKind::kPng ? kTransparentWhite : kOpaqueWhite;
}

struct Box {
  int left, top, right, bottom;
  // Clipping can push the right side past the left one, so crossed sides count as empty too.
  bool empty() const { return right <= left || bottom <= top; }
};

}  // namespace

std::optional<imaging::Image> RenderPicture(PenEngine& engine, SignImageKind kind) {
  auto canvas = imaging::CairoCanvas::Create(engine.canvas.width(), engine.canvas.height());
  if (!canvas) return std::nullopt;
  const imaging::Argb background = BackgroundOf(kind);
  canvas->Clear(background);
  if (engine.background) canvas->DrawImage(*engine.background, engine.background_rect);

  if (engine.HasInk()) {
    ReplayCursor start;
    DrawRecords(engine, engine.points, *canvas, start, SIZE_MAX,
                [&](int x, int y, int h) { EraseToPaper(*canvas, x, y, h, background); });
  }

  // The fingerprint goes on after the records, so no erase square can cut into it.
  if (engine.finger) {
    const imaging::RectF& r = engine.finger_rect;
    base::TraceF("rcFrImg: %.1f %.1f %.1f %.1f\n", r.x, r.y, r.width, r.height);
    canvas->DrawImage(*engine.finger, r);
  }
  imaging::Image picture = canvas->Snapshot(kExportDpi);
  if (picture.empty()) return std::nullopt;
  return picture;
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

void ReplaySlice(PenEngine& engine, imaging::Canvas& surface, uint32_t background_rgb, int margin, ReplayCursor& at,
                 size_t max_records) {
  // The colour comes without alpha: 0x112233 becomes 0xFF112233.
  const imaging::Argb fill = 0xFF000000 | background_rgb;
  const imaging::Rect canvas = engine.canvas;
  DrawRecords(engine, engine.points, surface, at, max_records, [&](int x, int y, int h) {
    // The square reaches h to each side of the point. With x = 5, h = 10, margin 2 and a canvas
    // 100 wide, it runs from 2 to 15 instead of from -5.
    const Box box{std::max(x - h, margin), std::max(y - h, margin), std::min(x + h, canvas.right - margin),
                  std::min(y + h, canvas.bottom - margin)};
    // A square wholly outside, such as x = -20 with h = 10, gives left 2 and right -10; it must
    // not reach FillRect with a negative width.
    if (box.empty()) return;
    surface.FillRect({static_cast<float>(box.left), static_cast<float>(box.top),
                      static_cast<float>(box.right - box.left), static_cast<float>(box.bottom - box.top)},
                     fill);
  });
}

void ReplayOnDeviceContext(PenEngine& engine, imaging::Canvas& surface, uint32_t background_rgb, int margin) {
  ReplayCursor start;
  ReplaySlice(engine, surface, background_rgb, margin, start, SIZE_MAX);
}

// The meter reads the canvas from engine_, not from the moved-from parameter, so engine_ must stay
// declared before work_.
SlicedReplay::SlicedReplay(PenEngine engine, uint32_t background_rgb, int margin)
    : engine_(std::move(engine)),
      background_rgb_(background_rgb),
      margin_(margin),
      work_(engine_.canvas.width(), engine_.canvas.height()) {}

size_t SlicedReplay::DrawSlice(imaging::Canvas& surface, int64_t max_work) {
  const std::vector<tagPenPoint>& points = engine_.points;
  const int64_t start = work_.total();
  size_t count = 0;
  // The first record is taken whatever it costs, or one dearer than the budget would stall the
  // replay. With a budget of 2000 and costs 1500, 400 and 300, two are drawn: the third would make
  // 2200.
  while (cursor_.next + count < points.size() &&
         (count == 0 || work_.total() - start + work_.CostOf(points[cursor_.next + count]) <= max_work)) {
    work_.Add(points[cursor_.next + count]);
    ++count;
  }
  // The meter has already counted these records, and the cursor moves past the same ones, so the
  // two stay in step.
  ReplaySlice(engine_, surface, background_rgb_, margin_, cursor_, count);
  return count;
}

}  // namespace qz::ink
