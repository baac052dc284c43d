// The drawing surface the ink engine and the signing window draw on.
//
// Coordinates follow GDI+: pixel (x, y) is centred on the integer point, so a
// one-pixel horizontal line from (0, 5) to (9, 5) covers row 5 exactly. Colours
// are straight-alpha 0xAARRGGBB values composited source-over.
#ifndef QZ_IMAGING_CANVAS_H_
#define QZ_IMAGING_CANVAS_H_

#include "imaging/image.h"

namespace qz::imaging {

struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  bool operator==(const RectF&) const = default;
};

class Canvas {
 public:
  virtual ~Canvas() = default;

  virtual int width() const = 0;
  virtual int height() const = 0;

  // Replaces every pixel with `color` (no compositing).
  virtual void Clear(Argb color) = 0;

  // Replaces the pixels of the rectangle of whole pixels at (x, y), clipped
  // to the canvas, with `color` (no compositing), as SetPixel does each.
  virtual void ClearRect(int x, int y, int width, int height, Argb color) = 0;

  // Anti-aliased straight line with round caps. A width of 0 or less draws a
  // one-pixel line. Each call is stroked on its own: consecutive segments of a
  // translucent colour overlap where they meet.
  virtual void DrawLine(float x0, float y0, float x1, float y1, float width, Argb color) = 0;

  // Fills the rectangle (edges on pixel boundaries when the values are whole).
  virtual void FillRect(const RectF& rect, Argb color) = 0;

  // Draws the whole picture scaled into `dest` with bilinear filtering; the
  // picture's edge pixels extend to the edge of `dest` (no faded border).
  virtual void DrawImage(const Image& image, const RectF& dest) = 0;

  // Direct pixel access; reads outside the canvas give 0, writes there do nothing.
  virtual Argb GetPixel(int x, int y) const = 0;
  virtual void SetPixel(int x, int y, Argb color) = 0;

  // The canvas as a picture with straight alpha; fully transparent pixels come
  // out as 0x00FFFFFF.
  virtual Image Snapshot(double dpi = kDefaultDpi) const = 0;
};

}  // namespace qz::imaging

#endif  // QZ_IMAGING_CANVAS_H_
