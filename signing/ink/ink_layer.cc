/*
 * Draws pen records onto two canvases with one shared renderer state, so that an export can take a
 * snapshot instead of walking the store again. Draw starts the layer when needed, notes whether
 * the ink leans on the state it started from, and moves the cursor on through DrawRecords. Picture
 * decides whether the layer can stand in for an export, catches it up and hands the walk's final
 * state back to the engine. The two canvases and the cursor must advance together, or a later
 * snapshot would miss ink or hold it twice.
 */
#include "signing/ink/ink_layer.h"

#include <algorithm>

#include "signing/ink/record_walk.h"

namespace qz::ink {
namespace {

constexpr imaging::Argb kOpaqueWhite = 0xFFFFFFFF;
constexpr imaging::Argb kTransparentWhite = 0x00FFFFFF;

// What a walk over the records changes in an engine's renderer.
void CopyWalkState(const PenEngine& from, PenEngine& to) {
  // The width factor and the taper setting are missing here on purpose: Start copies them once and
  // Matches compares them as fixed settings.
  to.smooth = from.smooth;
  to.last_drawn_x = from.last_drawn_x;
  to.last_drawn_y = from.last_drawn_y;
  to.last_segment_empty = from.last_segment_empty;
  to.pen_color = from.pen_color;
  to.current_width = from.current_width;
  to.segment_drawn = from.segment_drawn;
}

// The walk's drawing goes to both layers at once.
class BothLayers final : public imaging::Canvas {
 public:
  // Holds references only, so both canvases must outlive it. Start makes them the same size, which
  // lets the first answer for both.
  BothLayers(imaging::Canvas& a, imaging::Canvas& b) : a_(a), b_(b) {}
  int width() const override { return a_.width(); }
  int height() const override { return a_.height(); }
  void Clear(imaging::Argb color) override {
    a_.Clear(color);
    b_.Clear(color);
  }
  void ClearRect(int x, int y, int width, int height, imaging::Argb color) override {
    a_.ClearRect(x, y, width, height, color);
    b_.ClearRect(x, y, width, height, color);
  }
  void DrawLine(float x0, float y0, float x1, float y1, float width, imaging::Argb color) override {
    a_.DrawLine(x0, y0, x1, y1, width, color);
    b_.DrawLine(x0, y0, x1, y1, width, color);
  }
  void FillRect(const imaging::RectF& rect, imaging::Argb color) override {
    a_.FillRect(rect, color);
    b_.FillRect(rect, color);
  }
  void DrawImage(const imaging::Image& image, const imaging::RectF& dest) override {
    a_.DrawImage(image, dest);
    b_.DrawImage(image, dest);
  }
  // Reads come from the first canvas; the second may hold another value at the same place, as its
  // background differs.
  imaging::Argb GetPixel(int x, int y) const override { return a_.GetPixel(x, y); }
  void SetPixel(int x, int y, imaging::Argb color) override {
    a_.SetPixel(x, y, color);
    b_.SetPixel(x, y, color);
  }
  imaging::Image Snapshot(double dpi) const override { return a_.Snapshot(dpi); }

 private:
  imaging::Canvas& a_;
  imaging::Canvas& b_;
};

}  // namespace

void InkLayer::Reset() {
  started_ = false;
  // The renderer state in walk_ can stay stale, because Start overwrites it before the next record
  // is drawn.
  cursor_ = {};
  stroke_started_ = color_set_ = depends_on_start_ = false;
}

bool InkLayer::Start(const PenEngine& engine) {
  const int width = engine.canvas.width(), height = engine.canvas.height();
  // Widening to 64 bits comes before the multiplication: 65536 by 65536 would overflow an int and
  // could slip under the limit. A canvas of exactly 2048 by 2048 still gets a layer.
  if (width < 1 || height < 1 || int64_t{width} * height > kMaxLayerPixels) return false;
  if (!on_clear_ || on_clear_->width() != width || on_clear_->height() != height) {
    on_clear_.reset();
    on_white_.reset();
    on_clear_ = imaging::CairoCanvas::Create(width, height);
    on_white_ = imaging::CairoCanvas::Create(width, height);
    // Both canvases exist or neither does, so the size check above needs to look at only one of
    // them.
    if (!on_clear_ || !on_white_) {
      on_clear_.reset();
      on_white_.reset();
      return false;
    }
  }
  on_clear_->Clear(kTransparentWhite);
  on_white_->Clear(kOpaqueWhite);
  CopyWalkState(engine, walk_);
  walk_.width_factor = engine.width_factor;
  walk_.taper_skip = engine.taper_skip;
  pressure_levels_ = engine.smooth.built_pressure_levels();
  started_ = true;
  return true;
}

// Compares the settings that would have made the ink already drawn look different. The canvas is
// used without a null check, so call this only on a started layer.
bool InkLayer::Matches(const PenEngine& engine) const {
  return on_clear_->width() == engine.canvas.width() && on_clear_->height() == engine.canvas.height() &&
         walk_.taper_skip == engine.taper_skip && walk_.width_factor == engine.width_factor &&
         pressure_levels_ == engine.smooth.built_pressure_levels();
}

void InkLayer::Draw(const PenEngine& engine, size_t end) {
  if (started_ && !Matches(engine)) Reset();
  if (!started_ && !Start(engine)) return;
  end = std::min(end, engine.points.size());
  // Looks through the new records before drawing them, to learn whether their ink needs a colour
  // or pen state from before the first record. A flag once set stays until Reset.
  for (size_t i = cursor_.next; i < end; ++i) {
    switch (static_cast<PenPointType>(engine.points[i].type)) {
      case PenPointType::kDown:
        stroke_started_ = true;
        break;
      case PenPointType::kColor:
        color_set_ = true;
        break;
      case PenPointType::kErase:
      case PenPointType::kPolylineStart:
        break;
      case PenPointType::kPolylinePoint:
        // A polyline point is held to need a colour but no pen down.
        depends_on_start_ |= !color_set_;
        break;
      default:
        // Other ink needs both. Colour, down, move is independent of the start, but colour, move,
        // as after a clear in mid-stroke, is not.
        depends_on_start_ |= !color_set_ || !stroke_started_;
        break;
    }
  }
  BothLayers both(*on_clear_, *on_white_);
  // The count is zero when the cursor is already past the end: for end 10 and cursor 15 it is 10 -
  // 10, where 10 - 15 would wrap to a huge number.
  DrawRecords(walk_, engine.points, both, cursor_, end - std::min(end, cursor_.next), [&](int x, int y, int h) {
    // Erasing bypasses BothLayers, which would give both canvases the same colour; each needs its
    // own background back.
    EraseToPaper(*on_clear_, x, y, h, kTransparentWhite);
    EraseToPaper(*on_white_, x, y, h, kOpaqueWhite);
  });
}

std::optional<imaging::Image> InkLayer::Picture(PenEngine& engine, SignImageKind kind) {
  if (engine.background || engine.finger || !engine.HasInk()) return std::nullopt;
  if (started_ && !Matches(engine)) Reset();
  // Catching up draws on two layers: with more than half the records still to
  // draw, the export's own walk over one canvas costs less.
  const size_t behind = engine.points.size() - std::min(cursor_.next, engine.points.size());
  // With 100 records and 40 drawn, 60 remain and the layer is refused; with 50 drawn it is caught
  // up.
  if (!started_ || behind > cursor_.next) return std::nullopt;
  Draw(engine, engine.points.size());
  // Tested after catching up, since the last records can set the flag too.
  if (depends_on_start_) return std::nullopt;
  imaging::Image picture = (kind == SignImageKind::kPng ? on_clear_ : on_white_)->Snapshot(kExportDpi);
  if (picture.empty()) return std::nullopt;
  // Comes after the last possible failure, so a refused picture leaves the engine's renderer state
  // untouched for the export that follows.
  CopyWalkState(walk_, engine);
  return picture;
}

}  // namespace qz::ink
