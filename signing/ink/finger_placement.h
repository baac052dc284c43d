// Where the fingerprint picture goes beside the ink, and the move of the ink
// (and the fingerprint picture) into a target rectangle for a rescaled export.
#ifndef QZ_SIGNING_INK_FINGER_PLACEMENT_H_
#define QZ_SIGNING_INK_FINGER_PLACEMENT_H_

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"

namespace qz::ink {

// The ink bounds grown by trunc(base width + 0.5) on each side, each side
// kept inside the engine's canvas (left and top fall to 0 there).
imaging::Rect InkBoundsWithMargin(const PenEngine& engine);

// The rectangle for a fingerprint picture (not empty). With ink it is half
// as wide as the ink box with margin, no taller than the canvas nor 1.4 times
// the ink height, but at least an eighth of the canvas high (so that it shows
// beside a dot or a single stroke too); centred on the ink, and kept inside
// the canvas. Without ink it sits at (0, 0), in its own size when it fits the
// canvas and scaled down to fit otherwise. Logs the result.
imaging::RectF PlaceFinger(const PenEngine& engine, const imaging::Image& picture, const imaging::Rect& initial_canvas);

// Sides a rescale target is bounded to.
inline constexpr int32_t kMinTargetSide = 1;
inline constexpr int32_t kMaxTargetSide = imaging::kMaxImageSide;

// The target with its width and height brought into kMinTargetSide..kMaxTargetSide.
imaging::Rect BoundTarget(const imaging::Rect& target);

// Moves the ink into `target` (bounded by BoundTarget first): never enlarged,
// scaled down until it fits both ways with a margin of 2 × base width + 1,
// centred (10 pixels above centre when there is vertical room), pressures
// scaled with it. The canvas becomes the target, the ink bounds follow the
// points, and a fingerprint picture is placed again beside the new ink, at
// least an eighth as high as the lower of the target and the old canvas, and
// inside the target. Without ink only a fingerprint picture moves and scales
// down; with neither nothing changes. The scale is always finite and positive.
void ScaleToRectangle(PenEngine& engine, const imaging::Rect& requested);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_FINGER_PLACEMENT_H_
