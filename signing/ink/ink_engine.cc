/*
 * Keeps the signature as a list of pen records and serves the screen, the image exports and the
 * saved sign data from it. A pen point is drawn or just recorded, appended to the main store and
 * added to the work total, after which DrawLayer brings the export layer forward. In polyline mode
 * the end of a stroke can rewrite the types of its records, so the layer holds back while a stroke
 * is open. Code that empties or replaces the store must also reset the layer and the stroke
 * markers and recount the work. The private helpers expect the mutex to be held already.
 */
#include "signing/ink/ink_engine.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "signing/ink/finger_placement.h"
#include "signing/ink/image_export.h"
#include "signing/ink/pen_log.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/stroke_renderer.h"

namespace qz::ink {
namespace {

// How far a pen up may lie from its pen down, on either axis, for RecordPoint to treat the stroke
// as a dot. Down at (100, 100) and up at (102, 99) is a dot; up at (103, 100) is not.
constexpr int kDotReach = 2;
// Records a layer behind by more than the last stroke (one started afresh in
// mid-signature) draws at most for each record added: it catches up over the
// next points instead of at once.
constexpr size_t kLayerRecordsPerRecord = 32;

// Colour and erase records are left out, so they stop the backward search in ClosePolylineStroke.
bool IsStrokeRecord(const tagPenPoint& p) {
  return IsType(p, PenPointType::kMove) || IsType(p, PenPointType::kUp) || IsType(p, PenPointType::kDown) ||
         IsType(p, PenPointType::kPolylineStart) || IsType(p, PenPointType::kPolylinePoint);
}

// Restores the widths and the segment flag only; the records, the colour and the pressure curve
// stay.
void ResetPen(PenEngine& engine) {
  engine.base_width = kDefaultBaseWidth;
  engine.current_width = kDefaultCurrentWidth;
  engine.width_factor = kDefaultWidthFactor;
  engine.segment_drawn = false;
}

}  // namespace

void InkEngine::Initialize(int polyline_mode, imaging::Rect canvas, uint8_t width_level, int32_t pressure_levels) {
  base::MutexLock lock(mutex_);
  InitializeLocked(polyline_mode, canvas, width_level, pressure_levels);
}

// Runs under the caller's lock, so that LoadSignData can set up the engine and fill the store with
// no other call in between. It does not empty the store.
void InkEngine::InitializeLocked(int polyline_mode, imaging::Rect canvas, uint8_t width_level,
                                 int32_t pressure_levels) {
  gdiplus_.Initialize();
  layer_.Reset();
  if (polyline_mode != 0) main_.taper_skip = true;
  BuildPressureCurve(main_, pressure_levels, width_level);
  BuildPressureCurve(cached_, pressure_levels, width_level);
  initial_canvas_ = canvas;
  main_.canvas = canvas;
  polyline_mode_ = polyline_mode != 0;
  width_level_ = width_level;
  pressure_levels_ = pressure_levels;
  // The meter depends on the canvas size, so records still in the store are costed again for the
  // new canvas.
  RecountWork();
  TrimPenLog();
  WritePenLog("Pen_Initilize~~~~~~~");
}

void InkEngine::Deinitialize() {
  base::MutexLock lock(mutex_);
  ResetPen(main_);
  main_.points.clear();
  // clear() alone keeps the vector's capacity; this asks for the memory to be given back.
  main_.points.shrink_to_fit();
  main_.ResetBounds();
  layer_.Reset();
  // SIZE_MAX stands for no open stroke: no record index reaches it, so DrawLayer's comparison is
  // then false.
  open_stroke_start_ = SIZE_MAX;
  last_stroke_start_ = 0;
  RecountWork();
  gdiplus_.Deinitialize();
  main_.background.reset();
  main_.background_rect = {};
  main_.finger.reset();
  main_.finger_rect = {};
  finger_present_ = false;
  WritePenLog("Pen_Denilize#########");
}

void InkEngine::SetColor(imaging::Argb color) {
  base::MutexLock lock(mutex_);
  main_.pen_color = cached_.pen_color = last_color_ = color;
  // The colour is stored among the points, so a replay or export changes pen at the same place in
  // the signature.
  main_.AppendRecord(ColorRecord(color));
  work_.Add(main_.points.back());
  DrawLayer();
}

void InkEngine::SetBackground(const imaging::Image& picture, float x, float y, float width, float height) {
  base::MutexLock lock(mutex_);
  // The layer needs no reset, as its ink is unchanged. While a background is set, DrawLayer skips
  // it and InkLayer::Picture refuses, so exports draw the records themselves.
  main_.background = picture;
  main_.background_rect = {x, y, width, height};
}

void InkEngine::Clear() {
  base::MutexLock lock(mutex_);
  WritePenLog("Pen_Clear");
  main_.points.clear();
  main_.ResetBounds();
  layer_.Reset();
  open_stroke_start_ = SIZE_MAX;
  last_stroke_start_ = 0;
  // The emptied store begins with the last colour set, so later ink does not depend on whatever
  // pen a walk starts with.
  main_.AppendRecord(ColorRecord(last_color_));
  // Must come before RecountWork, which builds its meter from this canvas. The background picture
  // is kept.
  main_.canvas = initial_canvas_;
  RecountWork();
  main_.finger.reset();
  main_.finger_rect = {};
  finger_present_ = false;
}

// Counts the points of the current stroke: down, move, move, up gives 4, the number of records
// ClosePolylineStroke may convert. Other types leave the count alone.
void InkEngine::CountStrokePoint(PenPointType type) {
  if (type == PenPointType::kDown) {
    stroke_point_count_ = 1;
  } else if (type == PenPointType::kMove || type == PenPointType::kUp) {
    ++stroke_point_count_;
  }
}

void InkEngine::DrawPoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type) {
  base::MutexLock lock(mutex_);
  DrawStrokePoint(main_, surface, type, word, x, y);
  main_.Append(type, x, y, word);
  work_.Add(main_.points.back());
  // Comes after the append, because a pen down is noted as the last index in the store.
  NoteStrokeRecord(type);
  if (polyline_mode_) {
    CountStrokePoint(type);
    // Closing comes before DrawLayer, so the layer sees the stroke's final record types.
    if (type == PenPointType::kUp) ClosePolylineStroke(surface);
  }
  last_x_ = x;
  last_y_ = y;
  DrawLayer();
}

// Does DrawPoint's bookkeeping without drawing on a surface, and also remembers the pen down for
// the dot test.
void InkEngine::RecordPoint(int x, int y, uint16_t word, PenPointType type) {
  base::MutexLock lock(mutex_);
  main_.Append(type, x, y, word);
  work_.Add(main_.points.back());
  NoteStrokeRecord(type);
  if (type == PenPointType::kDown) {
    down_x_ = x;
    down_y_ = y;
  }
  if (polyline_mode_) {
    CountStrokePoint(type);
    const bool dot = std::max(std::abs(x - down_x_), std::abs(y - down_y_)) <= kDotReach;
    // Only a dot is closed here. A longer stroke keeps its types until a pen up given to
    // DrawCachePoint closes it.
    if (type == PenPointType::kUp && dot) ClosePolylineStroke(nullptr);
  }
  last_x_ = x;
  last_y_ = y;
  DrawLayer();
}

// Draws with the cached renderer and stores nothing, yet a pen up in polyline mode closes the
// stroke in the main store.
void InkEngine::DrawCachePoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type) {
  base::MutexLock lock(mutex_);
  DrawStrokePoint(cached_, surface, type, word, x, y);
  if (polyline_mode_ && type == PenPointType::kUp) ClosePolylineStroke(surface);
}

void InkEngine::ClosePolylineStroke(imaging::Canvas* surface) {
  // When the main renderer has drawn segments of the stroke itself, only a last line is added and
  // the records keep their types.
  if (main_.segment_drawn) {
    if (surface != nullptr)
      DrawPenLine(main_, *surface, main_.last_drawn_x, main_.last_drawn_y, static_cast<float>(last_x_),
                  static_cast<float>(last_y_), main_.current_width);
    return;
  }
  // Only the stroke's own records at the end of the store are turned into a
  // polyline: after a clear in mid-stroke the count reaches past them.
  std::vector<tagPenPoint>& points = main_.points;
  size_t run = 0;
  while (run < points.size() && IsStrokeRecord(points[points.size() - 1 - run])) ++run;
  // Takes the smaller of the two counts. Strokes of 4 and 3 points back to back give a run of 7
  // but a count of 3, so the earlier stroke is spared. A clear after three points, then a move and
  // an up, gives a count of 5 but a run of 2, so the new colour record is spared.
  const size_t n = std::min(run, static_cast<size_t>(std::max(stroke_point_count_, 0)));
  if (n == 0) return;
  const size_t first = points.size() - n;
  // The layer starts afresh only when records it drew change: the cache's
  // pen up closes a stroke the main canvas's pen up has closed already.
  for (size_t i = first; i < std::min(layer_.drawn(), points.size()); ++i) {
    if (points[i].type != TypeByte(i == first ? PenPointType::kPolylineStart : PenPointType::kPolylinePoint)) {
      layer_.Reset();
      break;
    }
  }
  // Only the types change; positions and words stay, so the work is not counted again here.
  points[first].type = TypeByte(PenPointType::kPolylineStart);
  for (size_t i = first + 1; i < points.size(); ++i) points[i].type = TypeByte(PenPointType::kPolylinePoint);
  if (surface == nullptr) return;
  // Each line takes its width from the point it ends at, so 4 points give 3 lines with the widths
  // of the second, third and fourth.
  for (size_t i = first; i + 1 < points.size(); ++i)
    DrawPenLine(main_, *surface, points[i].x, points[i].y, points[i + 1].x, points[i + 1].y,
                static_cast<float>(WidthLevelOf(points[i + 1].word)));
}

void InkEngine::DrawFinger(imaging::Canvas* surface, const imaging::Image* picture) {
  // An empty or null picture leaves any earlier fingerprint in place.
  if (picture == nullptr || picture->empty()) return;
  base::MutexLock lock(mutex_);
  WritePenLog("Pen_DrawFinger");
  const imaging::RectF rect = PlaceFinger(main_, *picture, initial_canvas_);
  if (surface != nullptr) surface->DrawImage(*picture, rect);
  main_.finger = *picture;
  main_.finger_rect = rect;
  saved_finger_rect_ = rect;
  finger_present_ = true;
}

void InkEngine::Redraw(imaging::Canvas& surface, uint32_t background_rgb, int margin) {
  base::MutexLock lock(mutex_);
  // The whole replay runs under the mutex and moves the main renderer's state. StartReplay gives a
  // copy that can be drawn without holding the lock.
  if (main_.HasInk()) ReplayOnDeviceContext(main_, surface, background_rgb, margin);
}

std::optional<SlicedReplay> InkEngine::StartReplay(uint32_t background_rgb, int margin) const {
  base::MutexLock lock(mutex_);
  if (!main_.HasInk()) return std::nullopt;
  PenEngine records = main_;
  // A replay draws ink alone, so the copy need not hold on to the pictures.
  records.background.reset();
  records.finger.reset();
  return SlicedReplay(std::move(records), background_rgb, margin);
}

bool InkEngine::HasInk() const {
  base::MutexLock lock(mutex_);
  return main_.HasInk();
}

// A pen down opens a stroke, a move keeps it open and any other type ends it. last_stroke_start_
// outlives the end, so DrawLayer can tell a layer that lacks earlier strokes from one that only
// waits for the latest.
void InkEngine::NoteStrokeRecord(PenPointType type) {
  if (type == PenPointType::kDown) {
    open_stroke_start_ = last_stroke_start_ = main_.points.size() - 1;
  } else if (type != PenPointType::kMove) {
    open_stroke_start_ = SIZE_MAX;
  }
}

// In polyline mode the end of a stroke may turn its records into a polyline,
// so the layer waits for the end before it draws a stroke, then draws it whole.
void InkEngine::DrawLayer() {
  if (main_.background || main_.finger) return;  // the layer would not be used
  size_t end = main_.points.size();
  // With nothing drawn, the last stroke starting at 500 and 510 records stored, this call stops at
  // 32 and the next at 64. Once the layer reaches 500 the limit no longer applies.
  if (layer_.drawn() < last_stroke_start_) end = std::min(end, layer_.drawn() + kLayerRecordsPerRecord);
  if (polyline_mode_ && open_stroke_start_ < end) end = open_stroke_start_;
  layer_.Draw(main_, end);
}

void InkEngine::RecountWork() {
  work_ = DrawingWorkMeter(main_.canvas.width(), main_.canvas.height());
  for (const tagPenPoint& p : main_.points) work_.Add(p);
}

int64_t InkEngine::RecordedWork() const {
  base::MutexLock lock(mutex_);
  return work_.total();
}

int64_t InkEngine::WorkWith(std::span<const tagPenPoint> next) const {
  base::MutexLock lock(mutex_);
  // The sum is made on a copy, so a caller can ask before appending anything.
  DrawingWorkMeter meter = work_;
  for (const tagPenPoint& p : next) meter.Add(p);
  return meter.total();
}

void InkEngine::DrawLayerRecords(size_t records) {
  base::MutexLock lock(mutex_);
  if (main_.background || main_.finger) return;
  // Capping the count first keeps the sum from wrapping when a caller passes SIZE_MAX; Draw then
  // cuts the end to the store's size.
  layer_.Draw(main_, layer_.drawn() + std::min(records, main_.points.size()));
}

// A picture alone is enough for an image export, while SaveSignData insists on ink.
bool InkEngine::HasSomethingToDraw() const {
  return main_.HasInk() || main_.finger || main_.background;
}

bool InkEngine::SaveImage(std::vector<uint8_t>* out, SignImageKind kind) {
  base::MutexLock lock(mutex_);
  if (!HasSomethingToDraw()) return false;
  std::optional<imaging::Image> picture = layer_.Picture(main_, kind);
  // No picture from the layer is not a failure: the export then draws the records itself. A failed
  // encoding below is final.
  if (!picture) return RenderImage(main_, kind, out);
  std::optional<std::vector<uint8_t>> file = EncodeSignImage(*picture, kind);
  if (!file) return false;
  *out = std::move(*file);
  return true;
}

bool InkEngine::SaveImageToRect(std::vector<uint8_t>* out, SignImageKind kind, imaging::Rect target) {
  base::MutexLock lock(mutex_);
  if (!HasSomethingToDraw()) return false;
  // The ink is rescaled and drawn on a copy, so the store, its bounds, the
  // canvas, the pictures and the pen are as they were however the export ends.
  try {
    PenEngine scaled = main_;
    ScaleToRectangle(scaled, target);
    // The layer holds ink at the canvas's own size, so a rescaled export cannot use it and walks
    // the scaled records.
    return RenderImage(scaled, kind, out);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool InkEngine::SaveSignData(std::vector<uint8_t>* out) {
  base::MutexLock lock(mutex_);
  WritePenLog("Save Sign Data");
  if (!main_.HasInk()) {
    WritePenLog("没有笔迹数据");
    return false;
  }
  const SignDataHeader header{pressure_levels_, width_level_, main_.canvas.width(), main_.canvas.height(), 0};
  *out = EncodeSignData(header, main_.points);
  return true;
}

int InkEngine::LoadSignData(std::span<const uint8_t> data) {
  // Parsing comes before any change, so unreadable data leaves the engine as it was. The lock is
  // not held here, because the other overload takes it.
  std::optional<ParsedSignData> parsed = ParseSignData(data);
  if (!parsed) {
    WritePenLog("解析笔迹数据");
    return 0;
  }
  LoadSignData(*parsed);
  return 1;
}

void InkEngine::LoadSignData(const ParsedSignData& parsed) {
  base::MutexLock lock(mutex_);
  WritePenLog("解析笔迹数据");
  const SignDataHeader& h = parsed.header;
  // Loaded data always turns polyline mode on, and its header replaces the canvas, width level and
  // pressure levels. This comes before the old records are dropped, so the work it counts is
  // theirs and is counted again at the end.
  InitializeLocked(1, {0, 0, h.canvas_width, h.canvas_height}, static_cast<uint8_t>(h.width_level), h.pressure_levels);
  main_.points.clear();
  main_.ResetBounds();
  layer_.Reset();
  open_stroke_start_ = SIZE_MAX;
  last_stroke_start_ = 0;
  main_.points.reserve(parsed.records.size());
  for (const tagPenPoint& p : parsed.records) main_.AppendRecord(p);
  // The layer stays unstarted after a load, so an export made straight away draws the records
  // itself.
  RecountWork();
}

PenEngine InkEngine::MainSnapshot() const {
  base::MutexLock lock(mutex_);
  return main_;
}

bool InkEngine::finger_present() const {
  base::MutexLock lock(mutex_);
  return finger_present_;
}

int InkEngine::gdiplus_references() const {
  base::MutexLock lock(mutex_);
  return gdiplus_.references();
}

}  // namespace qz::ink
