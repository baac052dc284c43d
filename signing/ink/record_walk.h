// The walk over the point store that exports and replays share: each record
// drawn in order with a renderer state, from a cursor on. Erase squares are
// left to the caller, whose rules for them differ.
#ifndef QZ_SIGNING_INK_RECORD_WALK_H_
#define QZ_SIGNING_INK_RECORD_WALK_H_

#include <algorithm>
#include <span>

#include "imaging/canvas.h"
#include "signing/ink/image_export.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_engine.h"
#include "signing/ink/stroke_renderer.h"

namespace qz::ink {

// Draws `p` with `engine`'s renderer state at the cursor; `erase(x, y,
// half_side)` fills an erase square.
template <typename Erase>
void DrawRecord(PenEngine& engine, imaging::Canvas& canvas, const tagPenPoint& p, ReplayCursor& at, Erase erase) {
  const auto type = static_cast<PenPointType>(p.type);
  switch (type) {
    case PenPointType::kDown:
    case PenPointType::kMove:
      DrawStrokePoint(engine, &canvas, type, p.word, p.x, p.y);
      break;
    case PenPointType::kColor:
      engine.pen_color = ColorOf(p);
      return;
    case PenPointType::kErase:
      erase(p.x, p.y, static_cast<int>(p.word));
      return;
    case PenPointType::kPolylineStart:
      at.poly_x = p.x;
      at.poly_y = p.y;
      return;
    case PenPointType::kPolylinePoint:
      DrawPenLine(engine, canvas, at.poly_x, at.poly_y, p.x, p.y, static_cast<float>(WidthLevelOf(p.word)));
      at.poly_x = p.x;
      at.poly_y = p.y;
      return;
    default:
      if (!engine.taper_skip) {
        DrawStrokePoint(engine, &canvas, PenPointType::kMove, p.word, p.x, p.y);
        DrawStrokePoint(engine, &canvas, type, p.word, p.x, p.y);
      } else if (engine.segment_drawn) {
        DrawPenLine(engine, canvas, engine.last_drawn_x, engine.last_drawn_y, static_cast<float>(at.prev_x),
                    static_cast<float>(at.prev_y), engine.current_width);
      }
      break;
  }
  at.prev_x = p.x;
  at.prev_y = p.y;
}

// An export's erase square: the square of half side `h` around (x, y),
// clipped to the picture, set to the picture's `paper` colour (written as it
// is where the paper is translucent, painted over where it is opaque).
inline void EraseToPaper(imaging::Canvas& picture, int x, int y, int h, imaging::Argb paper) {
  const int left = std::max(x - h, 0), top = std::max(y - h, 0);
  const int right = std::min(x + h, picture.width()), bottom = std::min(y + h, picture.height());
  if (right <= left || bottom <= top) return;
  if (imaging::AlphaOf(paper) == 0xFF) {
    picture.FillRect({static_cast<float>(left), static_cast<float>(top), static_cast<float>(right - left),
                      static_cast<float>(bottom - top)},
                     paper);
    return;
  }
  picture.ClearRect(left, top, right - left, bottom - top, paper);
}

// Draws `records` from the cursor on, at most `max_records` of them, and
// moves the cursor past them.
template <typename Erase>
void DrawRecords(PenEngine& engine, std::span<const tagPenPoint> records, imaging::Canvas& canvas, ReplayCursor& at,
                 size_t max_records, Erase erase) {
  const size_t end = at.next + std::min(max_records, records.size() - std::min(at.next, records.size()));
  for (; at.next < end; ++at.next) DrawRecord(engine, canvas, records[at.next], at, erase);
}

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_RECORD_WALK_H_
