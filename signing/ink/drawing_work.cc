#include "signing/ink/drawing_work.h"

#include <algorithm>
#include <cstdlib>

namespace qz::ink {
namespace {

int64_t ClippedSpan(int64_t from, int64_t to, int64_t size) {
  return std::max<int64_t>(std::min(to, size) - std::max<int64_t>(from, 0), 0);
}

}  // namespace

int64_t DrawingWork(std::span<const tagPenPoint> records, int32_t canvas_width, int32_t canvas_height) {
  int64_t work = 0;
  int prev_x = 0, prev_y = 0;
  for (const tagPenPoint& p : records) {
    switch (static_cast<PenPointType>(p.type)) {
      case PenPointType::kColor:
        continue;
      case PenPointType::kErase: {
        const int64_t h = p.word;
        const int64_t area = ClippedSpan(p.x - h, p.x + h, canvas_width) * ClippedSpan(p.y - h, p.y + h, canvas_height);
        work += 1 + area / kErasePixelsPerUnit;
        continue;
      }
      case PenPointType::kDown:
      case PenPointType::kPolylineStart:
        work += 1;
        break;
      default:
        work += 1 + std::max(std::abs(p.x - prev_x), std::abs(p.y - prev_y));
        break;
    }
    prev_x = p.x;
    prev_y = p.y;
  }
  return work;
}

}  // namespace qz::ink
