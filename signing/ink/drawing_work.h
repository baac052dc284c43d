// What it costs to draw a list of records (a replay or an export), known
// before drawing, so that a signing session can stop taking ink at a bound
// and sign data from outside that goes beyond it can be refused. The unit is
// about one stroked line of the widest pen: each record costs one, a stroke or
// polyline point also the pixels it travels from the point before it, and an
// erase square also its area on the canvas over kErasePixelsPerUnit.
#ifndef QZ_SIGNING_INK_DRAWING_WORK_H_
#define QZ_SIGNING_INK_DRAWING_WORK_H_

#include <cstdint>
#include <span>

#include "signing/ink/ink_types.h"

namespace qz::ink {

inline constexpr int64_t kErasePixelsPerUnit = 16384;

// The drawing work of records counted one at a time, in store order.
class DrawingWorkMeter {
 public:
  DrawingWorkMeter(int32_t canvas_width, int32_t canvas_height)
      : canvas_width_(canvas_width), canvas_height_(canvas_height) {}

  int64_t total() const { return total_; }
  // What `p` would add after the records counted so far.
  int64_t CostOf(const tagPenPoint& p) const;
  void Add(const tagPenPoint& p);

 private:
  int32_t canvas_width_;
  int32_t canvas_height_;
  int64_t total_ = 0;
  int prev_x_ = 0;
  int prev_y_ = 0;
};

int64_t DrawingWork(std::span<const tagPenPoint> records, int32_t canvas_width, int32_t canvas_height);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_DRAWING_WORK_H_
