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
  float s = static_cast<float>(ink_w / 2) / w;
  if (static_cast<int>(s * h) > bottom) s = static_cast<float>(bottom) / h;
  if (s * h > kMaxFingerToInkHeight * ink_h) s = static_cast<float>(ink_h) / h;
  const float sw = s * w, sh = s * h;
  const float offset = (ink_h - sh) / 2;
  imaging::RectF rect{b.left + std::fabs(ink_w - sw) / 2, b.top + offset, sw, sh};
  if (offset < 0) {
    if (rect.y < 0) rect.y = 0;
    if (b.bottom - offset > bottom) rect.y = bottom - sh;
  }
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

// The fingerprint picture beside ink already moved into its target: bounds
// without margin, limited by the ink's own bottom, bottom-aligned when taller.
imaging::RectF ReplaceFingerOnInk(const PenEngine& engine) {
  const imaging::Image& picture = *engine.finger;
  const float w = static_cast<float>(picture.width()), h = static_cast<float>(picture.height());
  const imaging::Rect& b = engine.ink_bounds;
  const int ink_w = b.width(), ink_h = b.height();
  float s = static_cast<float>(ink_w / 2) / w;
  if (static_cast<int>(s * h) > b.bottom) s = static_cast<float>(b.bottom) / h;
  if (s * h > kMaxFingerToInkHeight * ink_h) s = static_cast<float>(ink_h) / h;
  const float sw = s * w, sh = s * h;
  const float offset = (ink_h - sh) / 2;
  imaging::RectF rect{b.left + std::fabs(ink_w - sw) / 2, b.top + offset, sw, sh};
  if (offset < 0) rect.y = b.bottom - sh;
  return rect;
}

void ScaleInk(PenEngine& engine, const imaging::Rect& target) {
  const int a = target.left, b = target.top, c = target.right, d = target.bottom;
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

  // A target inside the margin or an ink box without width or height must
  // still give a positive, finite scale.
  const int ink_w = std::max(engine.ink_bounds.right - left, 1);
  const int ink_h = std::max(bottom - top, 1);
  const float k = 2 * engine.base_width + 1;
  const float sx = std::max(tw - k, 1.0f) / ink_w;
  const float sy = std::max(th - k, 1.0f) / ink_h;
  float s;
  if (sx >= 1 && sy >= 1) {
    s = 1;
  } else if (tw / th >= 5) {
    s = sy;
  } else {
    s = std::min(sx, sy);
  }

  const int ox = std::abs(a + static_cast<int>(ink_w * s) - c) / 2;
  int oy = std::abs(b + static_cast<int>(ink_h * s) - d) / 2;
  if (2 * oy > 2 * kRaiseAboveCentre) oy -= kRaiseAboveCentre;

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
  if (engine.finger) engine.finger_rect = ReplaceFingerOnInk(engine);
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
