// A character shape as the writers start from it: its code and its strokes
// in writing order, each a polyline in a unit box (x right, y down, the
// character's body roughly inside 0 .. 1).
#ifndef QZ_TOOLS_RECOGDATA_GLYPH_H_
#define QZ_TOOLS_RECOGDATA_GLYPH_H_

#include <cstdint>
#include <vector>

namespace qz::recogdata {

struct Point {
  double x = 0;
  double y = 0;
};

using Stroke = std::vector<Point>;

struct Glyph {
  char16_t code = 0;
  std::vector<Stroke> strokes;
};

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_GLYPH_H_
