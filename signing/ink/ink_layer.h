// The main canvas's ink as an export draws it, kept on two layers of its
// own: one on transparent white (the PNG kind) and one on opaque white (every
// other kind). They are drawn as the records arrive, with the same walk, the
// same drawing calls and the same erase fills as an export, so that an export
// at the canvas's own size takes a layer, pixel for pixel what drawing every
// record again would give. The layer only ever runs ahead of an export:
// whatever changes records it has drawn (a clear, a load, a stroke turned into
// a polyline) starts it afresh, and it is caught up at the export, unless more
// than half the records are still to draw (loaded sign data, say): the export
// then draws them itself, once.
#ifndef QZ_SIGNING_INK_INK_LAYER_H_
#define QZ_SIGNING_INK_INK_LAYER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "imaging/cairo_canvas.h"
#include "imaging/image.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"

namespace qz::ink {

class InkLayer {
 public:
  // Canvases larger than this (two pictures of 16 MiB) get no layer: their
  // exports draw every record, as they must without one.
  static constexpr int64_t kMaxLayerPixels = 2048 * 2048;

  // Forgets what was drawn; the next Draw starts from the first record. The
  // pictures are kept for the next start at the same size.
  void Reset();

  // The records drawn so far.
  size_t drawn() const { return cursor_.next; }

  // Draws `engine`'s records up to `end` (at most its record count) onto the
  // layer. A layer started afresh takes the engine's renderer state and
  // canvas size as they are now.
  void Draw(const PenEngine& engine, size_t end);

  // The picture RenderPicture would give for `kind`, from the layer caught
  // up with every record; `engine`'s renderer state is left as that export
  // leaves it. nullopt, with the engine unchanged, where the layer cannot
  // stand for the export: pictures on the canvas, a canvas or renderer set up
  // otherwise since the layer started, more than half the records not yet
  // drawn, or records whose drawing depends on the state the walk starts
  // from (ink before the first pen down or colour), or no memory for the
  // picture.
  std::optional<imaging::Image> Picture(PenEngine& engine, SignImageKind kind);

 private:
  bool Matches(const PenEngine& engine) const;
  // Clears the pictures (made anew at another size) and takes the engine's
  // renderer state; false, with nothing started, where there can be none.
  bool Start(const PenEngine& engine);

  std::unique_ptr<imaging::CairoCanvas> on_clear_;
  std::unique_ptr<imaging::CairoCanvas> on_white_;
  PenEngine walk_;  // the export's renderer state at the cursor (no records)
  ReplayCursor cursor_;
  bool started_ = false;           // the pictures hold the records before the cursor
  bool stroke_started_ = false;    // a pen down has reset the renderer
  bool color_set_ = false;         // a colour record has set the pen
  bool depends_on_start_ = false;  // something was drawn before either
  int pressure_levels_ = 0;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_INK_LAYER_H_
