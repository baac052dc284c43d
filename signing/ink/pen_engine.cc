/*
 * Appends records to the point store while keeping the ink bounds in step with them.
 */
#include "signing/ink/pen_engine.h"

#include <algorithm>

namespace qz::ink {

void PenEngine::Append(PenPointType type, int x, int y, uint16_t word) {
  // The record keeps the low 16 bits but the bounds take the full value: x = 65540 is stored as 4
  // and grows right to 65540.
  points.push_back({TypeByte(type), static_cast<uint16_t>(x), static_cast<uint16_t>(y), word});
  if (type != PenPointType::kColor) GrowBounds(x, y);
}

void PenEngine::AppendRecord(const tagPenPoint& record) {
  points.push_back(record);
  if (!IsType(record, PenPointType::kColor)) GrowBounds(record.x, record.y);
}

// From the reset value, a first point (100, 50) sets left and right to 100 and top and bottom to
// 50.
void PenEngine::GrowBounds(int x, int y) {
  ink_bounds.right = std::max(ink_bounds.right, x);
  ink_bounds.left = std::min(ink_bounds.left, x);
  ink_bounds.bottom = std::max(ink_bounds.bottom, y);
  ink_bounds.top = std::min(ink_bounds.top, y);
}

bool PenEngine::HasInk() const {
  return std::any_of(points.begin(), points.end(), IsInkRecord);
}

}  // namespace qz::ink
