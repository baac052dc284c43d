// The stroke renderer: draws a stroke point by point as it arrives, smoothed
// by the engine's CPenSmooth, each short line as wide as the pressure-to-width
// curve says, the width moving gradually from point to point, and a thinning
// taper toward the pen-up point.
#ifndef QZ_SIGNING_INK_STROKE_RENDERER_H_
#define QZ_SIGNING_INK_STROKE_RENDERER_H_

#include <cstdint>

#include "imaging/canvas.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"

namespace qz::ink {

// Builds the engine's curve for `pressure_levels`, again whenever the levels
// differ from those it was built for, and sets the curve's width level; a
// level above 2 also becomes the engine's base width, up to kMaxWidthLevel.
void BuildPressureCurve(PenEngine& engine, int pressure_levels, uint8_t width_level);

// The width for a pressure-and-width word: the curve at the word's pressure
// times the word's width level (which stays the curve's level afterwards).
float PressureToWidth(PenEngine& engine, int word);

// Feeds one point to the renderer and draws what it completes onto `canvas`:
// a pen down starts the stroke, a move draws the smoothed span up to it, and
// any other type ends the stroke with its shortened span and the taper.
// Nothing happens without a canvas. Pieces of the curve that lie wholly
// outside the canvas are computed but not drawn.
void DrawStrokePoint(PenEngine& engine, imaging::Canvas* canvas, PenPointType type, uint16_t word, int x, int y);

// A straight line in the engine's pen colour, as the closing lines and the
// polyline segments are drawn; not drawn when wholly outside the canvas.
void DrawPenLine(PenEngine& engine, imaging::Canvas& canvas, float x0, float y0, float x1, float y1, float width);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_STROKE_RENDERER_H_
