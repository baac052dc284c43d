/*
 * Turns a stroke's points, one at a time, into many short lines of gradually changing width.
 * DrawStrokePoint resets the drawing state on a pen down and feeds its points to the engine's
 * smoother; DrawSmoothSegments then walks the pieces the smoother has ready, and DrawTaper thins a
 * finished stroke toward its pen-up point. The width reached and the last position drawn stay in
 * PenEngine between calls, so points must come in stroke order, after BuildPressureCurve has built
 * the curve the widths are read from.
 */
#include "signing/ink/stroke_renderer.h"

#include <algorithm>
#include <cmath>

namespace qz::ink {
namespace {

constexpr float kMinEndWidth = 0.1f;
constexpr float kMaxWidthStep = 0.2f;
// Short lines left off the end of a piece drawn at pen up; the taper covers that stretch.
constexpr int kPenUpShortening = 3;
constexpr int kMaxTaperSteps = 5;

// Whether a line of `width` inside the box [left, right] x [top, bottom] may
// touch a pixel of the canvas. One that cannot is not drawn: it would change
// nothing, and sign data may send strokes far outside the canvas.
bool MayTouch(const imaging::Canvas& canvas, float left, float top, float right, float bottom, float width) {
  const float reach = std::fabs(width) / 2 + 2;  // half the width, anti-aliasing and the half-pixel shift
  return right + reach >= 0 && bottom + reach >= 0 && left - reach < canvas.width() && top - reach < canvas.height();
}

bool LineMayTouch(const imaging::Canvas& canvas, float x0, float y0, float x1, float y1, float width) {
  return MayTouch(canvas, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1), width);
}

// The span between the smoother's joints lies in the hull of its window of
// four points (plus the half pixel of rounding).
bool SpanMayTouch(const imaging::Canvas& canvas, const CPenSmooth& smooth, float width) {
  float left = smooth.x(0), right = left, top = smooth.y(0), bottom = top;
  for (int i = 1; i < 4; ++i) {
    left = std::min(left, static_cast<float>(smooth.x(i)));
    right = std::max(right, static_cast<float>(smooth.x(i)));
    top = std::min(top, static_cast<float>(smooth.y(i)));
    bottom = std::max(bottom, static_cast<float>(smooth.y(i)));
  }
  return MayTouch(canvas, left - 1, top - 1, right + 1, bottom + 1, width);
}

// Draws up to five lines whose width falls from the current one to half of it: width 4 over 10
// pixels gives a step of 0.4 and lines of 3.6, 3.2, 2.8, 2.4 and 2.
void DrawTaper(PenEngine& engine, imaging::Canvas& canvas, float x1, float y1, float x2, float y2) {
  const float dx = x2 - x1, dy = y2 - y1;
  const float length = std::max(std::fabs(dx), std::fabs(dy));
  // Below 2 pixels nothing is drawn; from there on count is at least 2, so the divisions by it
  // hold.
  if (length < 2) return;
  const int count = std::min(static_cast<int>(length), kMaxTaperSteps);
  const float step = engine.current_width / (2.0f * count);
  float width = engine.current_width;
  if (!LineMayTouch(canvas, x1, y1, x2, y2, engine.current_width)) return;
  for (int i = 0; i < count; ++i) {
    width -= step;
    canvas.DrawLine(x1 + dx * i / count, y1 + dy * i / count, x1 + dx * (i + 1) / count, y1 + dy * (i + 1) / count,
                    width, engine.pen_color);
  }
}

void DrawSmoothSegments(PenEngine& engine, imaging::Canvas& canvas, PenPointType type, int word, int x, int y) {
  CPenSmooth& smooth = engine.smooth;
  if (smooth.piece_count() == 0) return;
  const bool pen_up = type != PenPointType::kMove;
  const float smoothed_width = PressureToWidth(engine, smooth.SmoothedWord());
  // A pen down left -1 here, so a stroke's first span starts at its smoothed width instead of
  // growing from nothing.
  if (engine.current_width < 0) engine.current_width = smoothed_width;
  // The -1 of a move fails the test against kMinEndWidth, which sends the target to the width of
  // the newest word.
  const float end_width = pen_up ? smoothed_width : -1.0f;
  const float target = end_width > kMinEndWidth ? end_width : PressureToWidth(engine, word);
  float delta = (target - engine.current_width) / static_cast<float>(smooth.total_steps());
  // Going from width 2 to 4 over 5 steps would take 0.4 a line; clamped to 0.2 the span ends at 3,
  // and the next one goes on from there.
  if (!(end_width > kMinEndWidth)) delta = std::clamp(delta, -kMaxWidthStep, kMaxWidthStep);

  float width = engine.current_width;
  while (smooth.has_pieces_left()) {
    smooth.NextSmoothSegment();
    if (smooth.segment_empty()) {
      engine.segment_drawn = false;
      engine.last_segment_empty = true;
      continue;
    }
    engine.last_segment_empty = false;
    // The first evaluation gives the piece's starting point, so a piece of n lines takes n + 1
    // evaluations.
    SmoothPoint from = smooth.EvalSmoothPoint();
    engine.last_drawn_x = static_cast<float>(from.x);
    engine.last_drawn_y = static_cast<float>(from.y);
    const int64_t steps = pen_up ? std::max<int64_t>(smooth.steps() - kPenUpShortening, 0) : smooth.steps();
    const float widest = std::max(std::fabs(width), std::fabs(width + delta * static_cast<float>(steps))) + 1;
    const bool visible = SpanMayTouch(canvas, smooth, widest);
    // Points are evaluated even when invisible, so that position and width are right when the
    // curve comes back onto the canvas.
    for (int64_t i = 0; i < steps; ++i) {
      const SmoothPoint to = smooth.EvalSmoothPoint();
      if (visible) {
        canvas.DrawLine(engine.last_drawn_x, engine.last_drawn_y, static_cast<float>(to.x), static_cast<float>(to.y),
                        width, engine.pen_color);
      }
      engine.last_drawn_x = static_cast<float>(to.x);
      engine.last_drawn_y = static_cast<float>(to.y);
      width += delta;
      engine.segment_drawn = true;
    }
  }
  engine.current_width = width;

  if (pen_up) {
    float from_x = engine.last_drawn_x, from_y = engine.last_drawn_y;
    // Without a drawn end to start from, the taper starts at point 0 of the smoother's window.
    if (engine.last_segment_empty || !(from_x > 0 || from_y > 0)) {
      from_x = static_cast<float>(smooth.x(0));
      from_y = static_cast<float>(smooth.y(0));
    }
    DrawTaper(engine, canvas, from_x, from_y, static_cast<float>(x), static_cast<float>(y));
  }
}

}  // namespace

void BuildPressureCurve(PenEngine& engine, int pressure_levels, uint8_t width_level) {
  CPenSmooth& curve = engine.smooth;
  if (!curve.built() || curve.built_pressure_levels() != pressure_levels)
    curve.BuildCurve(pressure_levels, engine.width_factor);
  curve.set_width_level(width_level);
  // The base width sizes the margins around ink; no record draws wider than
  // the widest level, whatever sign data from before that bound states.
  if (width_level > 2) engine.base_width = std::min<int>(width_level, kMaxWidthLevel);
}

float PressureToWidth(PenEngine& engine, int word) {
  engine.smooth.set_width_level(static_cast<uint8_t>(WidthLevelOf(static_cast<uint16_t>(word))));
  return static_cast<float>(engine.smooth.EvaluateCurve(PressureOf(static_cast<uint16_t>(word))));
}

void DrawStrokePoint(PenEngine& engine, imaging::Canvas* canvas, PenPointType type, uint16_t word, int x, int y) {
  if (canvas == nullptr) return;
  CPenSmooth& smooth = engine.smooth;
  if (type == PenPointType::kDown) {
    engine.last_drawn_x = 0;
    engine.last_drawn_y = 0;
    engine.last_segment_empty = false;
    smooth.StartStroke();
    smooth.AddSmoothPoint(x, y, word);
    engine.segment_drawn = false;
    engine.current_width = -1;
    return;
  }
  const bool move = type == PenPointType::kMove;
  smooth.set_move_flag(move);
  // At pen up the smoother gets an extrapolated word, while the raw one goes on below as the
  // fallback for the target width.
  smooth.AddSmoothPoint(x, y, move ? word : smooth.ExtrapolatedUpWord(word));
  DrawSmoothSegments(engine, *canvas, type, word, x, y);
}

void DrawPenLine(PenEngine& engine, imaging::Canvas& canvas, float x0, float y0, float x1, float y1, float width) {
  if (LineMayTouch(canvas, x0, y0, x1, y1, width)) canvas.DrawLine(x0, y0, x1, y1, width, engine.pen_color);
}

}  // namespace qz::ink
