// A Canvas drawn by cairo into a 32-bit ARGB image surface.
//
// Follows the Canvas conventions on top of cairo's: lines are moved by half a
// pixel so that pixel (x, y) is centred on the integer point, while fills and
// pictures are placed on pixel edges as given. The surface holds premultiplied
// pixels; every colour going in or out is straight alpha. Clear and SetPixel
// premultiply rounding to nearest; cairo's own drawing truncates, so a line or
// fill of a translucent colour may read back a little below the colour given,
// the more so the lower its alpha.
//
// Not thread-safe: callers that share a canvas between threads hold a lock
// around every call, including reads of surface().
#ifndef QZ_IMAGING_CAIRO_CANVAS_H_
#define QZ_IMAGING_CAIRO_CANVAS_H_

#include <cairo.h>

#include <memory>

#include "imaging/canvas.h"

namespace qz::imaging {

class CairoCanvas final : public Canvas {
 public:
  // A width by height canvas of transparent pixels, or nullptr when a side is
  // outside 1..kMaxImageSide or cairo cannot allocate the surface.
  static std::unique_ptr<CairoCanvas> Create(int width, int height);

  ~CairoCanvas() override;
  CairoCanvas(const CairoCanvas&) = delete;
  CairoCanvas& operator=(const CairoCanvas&) = delete;

  int width() const override { return width_; }
  int height() const override { return height_; }

  // Calls with a non-finite coordinate or width draw nothing. FillRect and
  // DrawImage draw nothing into a rectangle without a positive width and
  // height, nor does DrawImage draw an empty picture.
  void Clear(Argb color) override;
  void ClearRect(int x, int y, int width, int height, Argb color) override;
  void DrawLine(float x0, float y0, float x1, float y1, float width, Argb color) override;
  void FillRect(const RectF& rect, Argb color) override;
  void DrawImage(const Image& image, const RectF& dest) override;

  // A fully transparent pixel reads as 0x00FFFFFF, as in Snapshot, so that
  // GetPixel(x, y) always equals Snapshot().pixel(x, y).
  Argb GetPixel(int x, int y) const override;
  void SetPixel(int x, int y, Argb color) override;
  // An empty picture when there is no memory for the copy.
  Image Snapshot(double dpi = kDefaultDpi) const override;

  // The premultiplied CAIRO_FORMAT_ARGB32 surface, owned by the canvas, for
  // painting it elsewhere. Pixel writes are already marked dirty on it.
  cairo_surface_t* surface() const { return surface_; }

 private:
  CairoCanvas(int width, int height, cairo_surface_t* surface, cairo_t* cr);

  uint32_t* Row(int y) const;

  int width_;
  int height_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

}  // namespace qz::imaging

#endif  // QZ_IMAGING_CAIRO_CANVAS_H_
