// A Canvas that logs the calls that change it, for tests of drawing code.
//
// Each Clear, ClearRect, DrawLine, FillRect, DrawImage and SetPixel call is kept in order
// with its arguments exactly as passed, so tests can assert geometry without
// looking at pixels. Reads (GetPixel, Snapshot) are not logged. Given another
// canvas, the recorder also forwards every call to it, so pixels can be checked
// as well.
#ifndef QZ_IMAGING_RECORDING_CANVAS_H_
#define QZ_IMAGING_RECORDING_CANVAS_H_

#include <ostream>
#include <variant>
#include <vector>

#include "imaging/canvas.h"

namespace qz::imaging {

struct ClearCall {
  Argb color = 0;
  bool operator==(const ClearCall&) const = default;
};

struct ClearRectCall {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Argb color = 0;
  bool operator==(const ClearRectCall&) const = default;
};

struct DrawLineCall {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  float width = 0;
  Argb color = 0;
  bool operator==(const DrawLineCall&) const = default;
};

struct FillRectCall {
  RectF rect;
  Argb color = 0;
  bool operator==(const FillRectCall&) const = default;
};

// The picture is logged by its size only.
struct DrawImageCall {
  int image_width = 0;
  int image_height = 0;
  RectF dest;
  bool operator==(const DrawImageCall&) const = default;
};

struct SetPixelCall {
  int x = 0;
  int y = 0;
  Argb color = 0;
  bool operator==(const SetPixelCall&) const = default;
};

using CanvasCall = std::variant<ClearCall, ClearRectCall, DrawLineCall, FillRectCall, DrawImageCall, SetPixelCall>;

// One line per call, e.g. "DrawLine(0, 5.5, 9, 5.5, width 1, color 0xFF000000)".
// Floats print with as many digits as it takes to tell them apart.
std::ostream& operator<<(std::ostream& out, const ClearCall& call);
std::ostream& operator<<(std::ostream& out, const ClearRectCall& call);
std::ostream& operator<<(std::ostream& out, const DrawLineCall& call);
std::ostream& operator<<(std::ostream& out, const FillRectCall& call);
std::ostream& operator<<(std::ostream& out, const DrawImageCall& call);
std::ostream& operator<<(std::ostream& out, const SetPixelCall& call);
std::ostream& operator<<(std::ostream& out, const CanvasCall& call);

class RecordingCanvas final : public Canvas {
 public:
  // Records only. Sides are clamped to 0..kMaxImageSide; GetPixel gives 0 and
  // Snapshot a picture of 0x00FFFFFF pixels.
  RecordingCanvas(int width, int height);

  // Records and forwards every call to `delegate`, whose size it takes and
  // whose pixels it reads. `delegate` must outlive the recorder.
  explicit RecordingCanvas(Canvas& delegate);

  RecordingCanvas(const RecordingCanvas&) = delete;
  RecordingCanvas& operator=(const RecordingCanvas&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }

  void Clear(Argb color) override;
  void ClearRect(int x, int y, int width, int height, Argb color) override;
  void DrawLine(float x0, float y0, float x1, float y1, float width, Argb color) override;
  void FillRect(const RectF& rect, Argb color) override;
  void DrawImage(const Image& image, const RectF& dest) override;
  Argb GetPixel(int x, int y) const override;
  void SetPixel(int x, int y, Argb color) override;
  Image Snapshot(double dpi = kDefaultDpi) const override;

  // The calls so far, oldest first.
  const std::vector<CanvasCall>& calls() const { return calls_; }

  // Forgets the calls so far; the delegate's pixels stay as they are.
  void ClearLog() { calls_.clear(); }

 private:
  int width_;
  int height_;
  Canvas* delegate_;
  std::vector<CanvasCall> calls_;
};

}  // namespace qz::imaging

#endif  // QZ_IMAGING_RECORDING_CANVAS_H_
