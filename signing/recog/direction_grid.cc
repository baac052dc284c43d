// Drawing of strokes into the 64 x 64 grid of direction bits.
#include "signing/recog/direction_features.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

// Marks go by linear index; those that leave the grid land in the bytes
// before it (the vector area, cleared afterwards) or in the spare bytes
// after it. Anything further out is not drawn.
constexpr int32_t kLowestMark = -2 * kGridSide;

void Mark(uint8_t* grid, int32_t x, int32_t y, uint8_t bit) {
  int32_t index = y * kGridSide + x;
  if (index >= kLowestMark && index < kGridAreaBytes) grid[index] |= bit;
}

int32_t Sign(int32_t v) {
  return (v > 0) - (v < 0);
}

}  // namespace

void DrawDirectionLine(uint8_t* grid, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  if (x1 == -1 || x2 == -1 || (x1 == x2 && y1 == y2)) return;
  int32_t dx = RecogAbs(x2 - x1);
  int32_t dy = RecogAbs(y2 - y1);
  int32_t sx = Sign(x2 - x1);
  int32_t sy = Sign(y2 - y1);
  int32_t major, minor, step_x, step_y;
  uint8_t straight, diagonal;
  if (dx >= dy) {
    major = dx;
    minor = dy;
    step_x = sx;
    step_y = 0;
    straight = sx > 0 ? kEast : kWest;
    if (sx > 0) {
      diagonal = sy > 0 ? kSouthEast : kNorthEast;
    } else {
      diagonal = sy > 0 ? kSouthWest : kNorthWest;
    }
  } else {
    major = dy;
    minor = dx;
    step_x = 0;
    step_y = sy;
    straight = sy > 0 ? kSouth : kNorth;
    if (sy > 0) {
      diagonal = sx > 0 ? kSouthEast : kSouthWest;
    } else {
      diagonal = sx > 0 ? kNorthEast : kNorthWest;
    }
  }
  int32_t x = x1;
  int32_t y = y1;
  int32_t error = 2 * minor - major;
  for (int32_t i = 0; i <= major + 1; ++i) {
    if (error < 0) {
      Mark(grid, x, y, straight);
      x += step_x;
      y += step_y;
      error += 2 * minor;
    } else {
      Mark(grid, x, y, diagonal);
      if (i != major + 1) Mark(grid, x + sx, y, diagonal);
      x += sx;
      y += sy;
      error += 2 * minor - 2 * major;
    }
  }
}

void DrawDirectionGrid(const int16_t* trace, uint8_t* grid) {
  RecogFill(grid, 0, kGridBytes);
  for (const int16_t* p = trace; !(p[0] == -1 && p[1] == -1); p += 2) {
    if (p[0] == -1 || p[2] == -1) continue;
    DrawDirectionLine(grid, p[0], p[1], p[2], p[3]);
  }
}

}  // namespace qz::recog
