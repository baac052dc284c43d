// The ink engine: the main canvas that records, draws and exports the
// signature, the cached canvas that only draws, and the state they share. One
// mutex guards all of it, so the signing window may call it from its HTTP,
// pen-reader, capture and UI threads at once. The signing program owns one
// and hands it to the window; the Pen_ entry points (pen_api.h) act on a
// process-wide one; tests make their own.
#ifndef QZ_SIGNING_INK_INK_ENGINE_H_
#define QZ_SIGNING_INK_INK_ENGINE_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/mutex.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/drawing_work.h"
#include "signing/ink/image_export.h"
#include "signing/ink/init_gdiplus.h"
#include "signing/ink/ink_layer.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"
#include "signing/ink/sign_data.h"

namespace qz::ink {

class InkEngine {
 public:
  InkEngine() = default;
  InkEngine(const InkEngine&) = delete;
  InkEngine& operator=(const InkEngine&) = delete;

  // Each method is the Pen_ entry point of the same meaning (see pen_api.h).
  void Initialize(int polyline_mode, imaging::Rect canvas, uint8_t width_level, int32_t pressure_levels);
  void Deinitialize();
  void SetColor(imaging::Argb color);
  void SetBackground(const imaging::Image& picture, float x, float y, float width, float height);
  void Clear();
  void DrawPoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type);
  void RecordPoint(int x, int y, uint16_t word, PenPointType type);
  void DrawCachePoint(imaging::Canvas* surface, int x, int y, uint16_t word, PenPointType type);
  void DrawFinger(imaging::Canvas* surface, const imaging::Image* picture);
  void Redraw(imaging::Canvas& surface, uint32_t background_rgb, int margin);
  std::optional<SlicedReplay> StartReplay(uint32_t background_rgb, int margin) const;
  bool HasInk() const;
  // The drawing work of the records in the store (drawing_work.h), and what
  // it would be with `next` appended.
  int64_t RecordedWork() const;
  int64_t WorkWith(std::span<const tagPenPoint> next) const;
  // Draws the next `records` records onto the layer that canvas-size exports
  // take, for a replay that has drawn as many on screen: once it is done, its
  // export is drawn already.
  void DrawLayerRecords(size_t records);
  bool SaveImage(std::vector<uint8_t>* out, SignImageKind kind);
  bool SaveImageToRect(std::vector<uint8_t>* out, SignImageKind kind, imaging::Rect target);
  bool SaveSignData(std::vector<uint8_t>* out);
  int LoadSignData(std::span<const uint8_t> data);
  // LoadSignData of data already read.
  void LoadSignData(const ParsedSignData& parsed);

  // A copy of the main canvas's state, for tests and diagnostics.
  PenEngine MainSnapshot() const;
  bool finger_present() const;
  int gdiplus_references() const;

 private:
  void InitializeLocked(int polyline_mode, imaging::Rect canvas, uint8_t width_level, int32_t pressure_levels)
      QZ_REQUIRES(mutex_);
  void CountStrokePoint(PenPointType type) QZ_REQUIRES(mutex_);
  void ClosePolylineStroke(imaging::Canvas* surface) QZ_REQUIRES(mutex_);
  bool HasSomethingToDraw() const QZ_REQUIRES(mutex_);
  void NoteStrokeRecord(PenPointType type) QZ_REQUIRES(mutex_);
  void DrawLayer() QZ_REQUIRES(mutex_);
  void RecountWork() QZ_REQUIRES(mutex_);

  mutable base::Mutex mutex_;
  PenEngine main_ QZ_GUARDED_BY(mutex_);
  PenEngine cached_ QZ_GUARDED_BY(mutex_);
  InitGDIPlus gdiplus_ QZ_GUARDED_BY(mutex_);
  bool polyline_mode_ QZ_GUARDED_BY(mutex_) = false;
  uint8_t width_level_ QZ_GUARDED_BY(mutex_) = 0;
  int32_t pressure_levels_ QZ_GUARDED_BY(mutex_) = 0;
  imaging::Rect initial_canvas_ QZ_GUARDED_BY(mutex_) = kResetBounds;
  imaging::Argb last_color_ QZ_GUARDED_BY(mutex_) = kDefaultPenColor;
  int stroke_point_count_ QZ_GUARDED_BY(mutex_) = 0;
  int down_x_ QZ_GUARDED_BY(mutex_) = 0;
  int down_y_ QZ_GUARDED_BY(mutex_) = 0;
  int last_x_ QZ_GUARDED_BY(mutex_) = 0;
  int last_y_ QZ_GUARDED_BY(mutex_) = 0;
  bool finger_present_ QZ_GUARDED_BY(mutex_) = false;
  imaging::RectF saved_finger_rect_ QZ_GUARDED_BY(mutex_);
  // The main canvas's ink as an export draws it, kept up with the records.
  InkLayer layer_ QZ_GUARDED_BY(mutex_);
  size_t open_stroke_start_ QZ_GUARDED_BY(mutex_) = SIZE_MAX;  // the pen down of a stroke not yet ended
  size_t last_stroke_start_ QZ_GUARDED_BY(mutex_) = 0;         // the last pen down
  DrawingWorkMeter work_ QZ_GUARDED_BY(mutex_){0, 0};          // of the records in the store
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_INK_ENGINE_H_
