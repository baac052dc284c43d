// The ink engine's shared vocabulary: the 7-byte pen record that the point
// store holds and sign data carries, the record types, the reset value of the
// engine's rectangles, and the image kinds of an export.
#ifndef QZ_SIGNING_INK_INK_TYPES_H_
#define QZ_SIGNING_INK_INK_TYPES_H_

#include <cstddef>
#include <cstdint>

#include "imaging/image.h"
#include "imaging/rect.h"

namespace qz::ink {

// What a record is. Records read from sign data may carry any byte; types
// outside this list are kept and drawn like a pen up.
enum class PenPointType : uint8_t {
  kMove = 0,           // a point of a stroke while the pen touches
  kUp = 1,             // last point of a stroke
  kDown = 2,           // first point of a stroke
  kColor = 3,          // the following records use this colour
  kErase = 4,          // x, y are the centre; the word holds half the side
  kPolylineStart = 5,  // first point of a stroke drawn as straight segments
  kPolylinePoint = 6,  // each further point of such a stroke
};

// One record of the point store. The word holds the pressure in its low 12
// bits and the pen width level in its high 4. A colour record keeps its ARGB
// colour in x (low half) and y (high half) and a zero word.
struct tagPenPoint {
  uint8_t type = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  uint16_t word = 0;

  bool operator==(const tagPenPoint&) const = default;
};

inline constexpr size_t kPenPointBytes = 7;

constexpr uint8_t TypeByte(PenPointType type) {
  return static_cast<uint8_t>(type);
}
constexpr bool IsType(const tagPenPoint& p, PenPointType type) {
  return p.type == TypeByte(type);
}

// Moves, erase squares and polyline points are ink; the rest are not.
constexpr bool IsInkRecord(const tagPenPoint& p) {
  return IsType(p, PenPointType::kMove) || IsType(p, PenPointType::kErase) || IsType(p, PenPointType::kPolylinePoint);
}

constexpr int PressureOf(uint16_t word) {
  return word & 0xFFF;
}
constexpr int WidthLevelOf(uint16_t word) {
  return word >> 12;
}
// The widest level a record can hold.
inline constexpr int kMaxWidthLevel = 15;

constexpr tagPenPoint ColorRecord(imaging::Argb color) {
  return {TypeByte(PenPointType::kColor), static_cast<uint16_t>(color), static_cast<uint16_t>(color >> 16), 0};
}
constexpr imaging::Argb ColorOf(const tagPenPoint& p) {
  return imaging::Argb{p.x} | imaging::Argb{p.y} << 16;
}

// The value the ink bounds and the canvas take when they are reset: an empty
// box that the first point makes real.
inline constexpr imaging::Rect kResetBounds{65535, 65535, 0, 0};

// The picture format of an export. Other values are drawn like kBmp and
// encoded as PNG.
enum class SignImageKind : int32_t {
  kBmp = 0,
  kJpeg = 1,
  kPng = 2,        // transparent white background
  kGif = 3,        // white is the transparent colour
  kOpaquePng = 4,  // PNG on opaque white
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_INK_TYPES_H_
