// The state of one ink canvas: its point store and ink bounds, its canvas
// rectangle, its stroke renderer with the renderer's drawing state, its pen,
// and the background and fingerprint pictures. The engine keeps two: the main
// canvas that records and exports, and a cached one that only draws.
#ifndef QZ_SIGNING_INK_PEN_ENGINE_H_
#define QZ_SIGNING_INK_PEN_ENGINE_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "signing/ink/ink_types.h"
#include "signing/ink/pen_smooth.h"

namespace qz::ink {

inline constexpr imaging::Argb kDefaultPenColor = 0xFF000000;
inline constexpr float kDefaultBaseWidth = 2.0f;
inline constexpr float kDefaultCurrentWidth = 1.0f;
inline constexpr uint8_t kDefaultWidthFactor = 2;

struct PenEngine {
  std::vector<tagPenPoint> points;
  imaging::Rect ink_bounds = kResetBounds;
  imaging::Rect canvas = kResetBounds;

  CPenSmooth smooth;
  float last_drawn_x = 0;
  float last_drawn_y = 0;
  bool last_segment_empty = false;  // the last span had no steps: a taper starts at the window

  imaging::Argb pen_color = kDefaultPenColor;
  float current_width = kDefaultCurrentWidth;  // below 0: not yet known in this stroke
  float base_width = kDefaultBaseWidth;
  uint8_t width_factor = kDefaultWidthFactor;

  std::optional<imaging::Image> background;
  imaging::RectF background_rect;
  std::optional<imaging::Image> finger;
  imaging::RectF finger_rect;  // g_rcFgrImg

  bool segment_drawn = false;  // the renderer drew a line of the current stroke
  bool taper_skip = false;     // exports close smooth strokes with a line instead of the renderer

  // Appends a record, x and y cut to 16 bits; point records grow the ink
  // bounds by the full x and y, colour records do not.
  void Append(PenPointType type, int x, int y, uint16_t word);
  void AppendRecord(const tagPenPoint& record);
  void ResetBounds() { ink_bounds = kResetBounds; }
  void GrowBounds(int x, int y);

  // A record of type move, erase square or polyline point is in the store.
  bool HasInk() const;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_PEN_ENGINE_H_
