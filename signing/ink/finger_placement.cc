#include "signing/ink/finger_placement.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "signing/ink/pen_log.h"

namespace qz::ink {
namespace {

constexpr float kMaxFingerToInkHeight = 1.4f;
constexpr int kRaiseAboveCentre = 10;
// Beside ink, a fingerprint picture is at least an eighth of the area as
// high, so that one beside a dot, a single stroke or a flat line, which the
// rules by the ink's size make a few pixels small, stays visible.
constexpr int kFingerFloorShare = 8;

// The scale of a w × h fingerprint picture beside an ink box ink_w × ink_h:
// half the box wide, no taller than `bottom` nor 1.4 times the box; then
// raised to `floor_height` and lowered so that the picture fits `area`.
float FingerScale(float w, float h, int ink_w, int ink_h, int bottom, float floor_height,
                  const imaging::Rect& area) {
  float s = static_cast<float>(ink_w / 2) / w;
  if (static_cast<int>(s * h) > bottom) s = static_cast<float>(bottom) / h;
  if (s * h > kMaxFingerToInkHeight * ink_h) s = static_cast<float>(ink_h) / h;
  s = std::max(s, floor_height / h);
  return std::max(std::min({s, area.width() / w, area.height() / h}), 0.0f);
}

// The rectangle moved, not resized, to lie inside `area` where it fits.
imaging::RectF KeptInside(imaging::RectF rect, const imaging::Rect& area) {
  rect.x = std::max(std::min(rect.x, area.right - rect.width), static_cast<float>(area.left));
  rect.y = std::max(std::min(rect.y, area.bottom - rect.height), static_cast<float>(area.top));
  return rect;
}

void LogFingerRect(const char* prefix, const imaging::RectF& r) {
  char line[160];
  std::snprintf(line, sizeof line, "%sg_rcFgrImg:%.1f %.1f %.1f %.1f", prefix, r.x, r.y, r.x + r.width, r.y + r.height);
  WritePenLog(line);
}

}  // namespace

imaging::Rect InkBoundsWithMargin(const PenEngine& engine) {
  const int m = static_cast<int>(engine.base_width + 0.5f);
  const imaging::Rect& b = engine.ink_bounds;
  const imaging::Rect& c = engine.canvas;
  return {b.left - m <= c.left ? 0 : b.left - m, b.top - m <= c.top ? 0 : b.top - m,
          b.right + m >= c.right ? c.right : b.right + m, b.bottom + m >= c.bottom ? c.bottom : b.bottom + m};
}

imaging::RectF PlaceFinger(const PenEngine& engine, const imaging::Image& picture,
                           const imaging::Rect& initial_canvas) {
  const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
  if (!engine.HasInk()) {
    const float cw = static_cast<float>(initial_canvas.width()), ch = static_cast<float>(initial_canvas.height());
    imaging::RectF rect{0, 0, w, h};
    if (w > cw || h > ch) {
      const float s = std::max(std::min(cw / w, ch / h), 0.0f);
      rect = {0, 0, s * w, s * h};
    }
    LogFingerRect("", rect);
    return rect;
  }

  const imaging::Rect b = InkBoundsWithMargin(engine);
  const int ink_w = b.width(), ink_h = b.height();
  const int bottom = initial_canvas.bottom;
  const float s = FingerScale(w, h, ink_w, ink_h, bottom,
                              static_cast<float>(initial_canvas.height() / kFingerFloorShare), initial_canvas);
  const float sw = s * w, sh = s * h;
  const float offset = (ink_h - sh) / 2;
  imaging::RectF rect{b.left + std::fabs(ink_w - sw) / 2, b.top + offset, sw, sh};
  if (offset < 0) {
    if (rect.y < 0) rect.y = 0;
    if (b.bottom - offset > bottom) rect.y = bottom - sh;
  }
  rect = KeptInside(rect, initial_canvas);
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "ptRc:%d %d %d %d,", b.left, b.top, ink_w, ink_h);
  LogFingerRect(prefix, rect);
  return rect;
}

imaging::Rect BoundTarget(const imaging::Rect& target) {
  const int64_t width = std::clamp<int64_t>(int64_t{target.right} - target.left, kMinTargetSide, kMaxTargetSide);
  const int64_t height = std::clamp<int64_t>(int64_t{target.bottom} - target.top, kMinTargetSide, kMaxTargetSide);
  const int32_t left = std::clamp<int32_t>(target.left, INT32_MIN / 2, INT32_MAX / 2);
  const int32_t top = std::clamp<int32_t>(target.top, INT32_MIN / 2, INT32_MAX / 2);
  return {left, top, static_cast<int32_t>(left + width), static_cast<int32_t>(top + height)};
}

namespace {

// The fingerprint picture beside ink already moved into its target (the
// engine's canvas now): bounds without margin, limited by the ink's own
// bottom, bottom-aligned when taller, at least `floor_height` high and inside
// the target.
imaging::RectF ReplaceFingerOnInk(const PenEngine& engine, float floor_height) {
  const imaging::Image& picture = *engine.finger;
  const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
  const imaging::Rect& b = engine.ink_bounds;
  const int ink_w = b.width(), ink_h = b.height();
  const float s = FingerScale(w, h, ink_w, ink_h, b.bottom, floor_height, engine.canvas);
  const float sw = s * w, sh = s * h;
  const float offset = (ink_h - sh) / 2;
  imaging::RectF rect{b.left + std::fabs(ink_w - sw) / 2, b.top + offset, sw, sh};
  if (offset < 0) rect.y = b.bottom - sh;
  return KeptInside(rect, engine.canvas);
}

void ScaleInk(PenEngine& engine, const imaging::Rect& target) {
  const int a = target.left, b = target.top;
  const int tw = target.width(), th = target.height();
  int left = engine.ink_bounds.left, top = engine.ink_bounds.top, bottom = engine.ink_bounds.bottom;
  const float fh = engine.finger_rect.height;
  if (fh > bottom - top) {
    const int grow = static_cast<int>((fh - (bottom - top)) * 0.5f);
    top -= grow;
    bottom += grow;
    if (bottom > engine.canvas.bottom) {
      bottom = engine.canvas.bottom;
      top = static_cast<int>(engine.canvas.bottom - fh);
    }
    if (top < 0) {
      top = 0;
      bottom = static_cast<int>(fh);
    }
  }

  // The scale at which the ink fits the target both ways, never enlarged: a
  // wide target that followed its height alone would cut the signature's
  // ends off. A target inside the margin or an ink box without width or
  // height still gives a positive, finite scale.
  const int ink_w = std::max(engine.ink_bounds.right - left, 1);
  const int ink_h = std::max(bottom - top, 1);
  const float k = 2 * engine.base_width + 1;
  const float sx = std::max(tw - k, 1.0f) / ink_w;
  const float sy = std::max(th - k, 1.0f) / ink_h;
  const float s = std::min({sx, sy, 1.0f});

  const int ox = (tw - static_cast<int>(ink_w * s)) / 2;
  int oy = (th - static_cast<int>(ink_h * s)) / 2;
  if (oy > kRaiseAboveCentre) oy -= kRaiseAboveCentre;
  // The fingerprint's floor in the target: as at the session's own size, or
  // less where the target is lower than the area.
  const float finger_floor = static_cast<float>(std::min(th, engine.canvas.height()) / kFingerFloorShare);

  engine.ResetBounds();
  for (tagPenPoint& p : engine.points) {
    if (IsType(p, PenPointType::kColor)) continue;
    const int x = a + ox + static_cast<int>((p.x - left) * s + 0.499f);
    const int y = b + oy + static_cast<int>((p.y - top) * s + 0.499f);
    if (s < 1) {
      int pressure = static_cast<int>(PressureOf(p.word) * s + 0.499f);
      if (pressure == 0) pressure = 1;
      p.word = static_cast<uint16_t>((p.word & 0xF000) | pressure);
    }
    p.x = static_cast<uint16_t>(x);
    p.y = static_cast<uint16_t>(y);
    engine.GrowBounds(x, y);
  }
  engine.canvas = target;
  if (engine.finger) engine.finger_rect = ReplaceFingerOnInk(engine, finger_floor);
}

}  // namespace

void ScaleToRectangle(PenEngine& engine, const imaging::Rect& requested) {
  WritePenLog("ScaleToRectangle");
  const imaging::Rect target = BoundTarget(requested);
  if (engine.HasInk()) {
    ScaleInk(engine, target);
    return;
  }
  if (!engine.finger) return;
  const float w = static_cast<float>(engine.finger->width()), h = static_cast<float>(engine.finger->height());
  const float s = std::min({target.width() / w, target.height() / h, 1.0f});
  const imaging::RectF r = engine.finger_rect;
  engine.ink_bounds = {target.left, target.top, target.left + static_cast<int>(static_cast<int>(r.width) * s),
                       target.top + static_cast<int>(static_cast<int>(r.height) * s)};
  engine.canvas = target;
  engine.finger_rect = {target.left + r.x * s, target.top + r.y * s, r.width * s, r.height * s};
}

}  // namespace qz::ink
