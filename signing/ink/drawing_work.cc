/*
 * Sums drawing cost record by record, keeping the last pen position so that a stroke point is
 * charged for its distance from it.
 */
#include "signing/ink/drawing_work.h"

#include <algorithm>
#include <cstdlib>

namespace qz::ink {
namespace {

// A span wholly off the canvas gives 0, not a negative; -40 to 60 on a side of 320 gives 60.
int64_t ClippedSpan(int64_t from, int64_t to, int64_t size) {
  return std::max<int64_t>(std::min(to, size) - std::max<int64_t>(from, 0), 0);
}

bool MovesThePen(const tagPenPoint& p) {
  return !IsType(p, PenPointType::kColor) && !IsType(p, PenPointType::kErase);
}

}  // namespace

int64_t DrawingWorkMeter::CostOf(const tagPenPoint& p) const {
  switch (static_cast<PenPointType>(p.type)) {
    case PenPointType::kColor:
    case PenPointType::kDown:
    case PenPointType::kPolylineStart:
      return 1;
    case PenPointType::kErase: {
      const int64_t h = p.word;
      const int64_t area = ClippedSpan(p.x - h, p.x + h, canvas_width_) * ClippedSpan(p.y - h, p.y + h, canvas_height_);
      // With h = 128 wholly on the canvas, 256 × 256 / 16384 = 4, so the record costs 5.
      return 1 + area / kErasePixelsPerUnit;
    }
    default:
      return 1 + std::max(std::abs(p.x - prev_x_), std::abs(p.y - prev_y_));
  }
}

void DrawingWorkMeter::Add(const tagPenPoint& p) {
  // Must precede the position update, since CostOf measures from the previous point.
  total_ += CostOf(p);
  // A kDown record passes and sets where the next distance starts.
  if (!MovesThePen(p)) return;
  prev_x_ = p.x;
  prev_y_ = p.y;
}

int64_t DrawingWork(std::span<const tagPenPoint> records, int32_t canvas_width, int32_t canvas_height) {
  DrawingWorkMeter meter(canvas_width, canvas_height);
  for (const tagPenPoint& p : records) meter.Add(p);
  return meter.total();
}

}  // namespace qz::ink
