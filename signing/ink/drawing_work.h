// What it costs to draw a list of records (a replay or an export), estimated
// before drawing, so that sign data from outside that would hold the program
// for long can be refused. The unit is about one stroked line of the widest
// pen: each record costs one, a stroke or polyline point also the pixels it
// travels from the point before it, and an erase square also its area on the
// canvas over kErasePixelsPerUnit.
#ifndef QZ_SIGNING_INK_DRAWING_WORK_H_
#define QZ_SIGNING_INK_DRAWING_WORK_H_

#include <cstdint>
#include <span>

#include "signing/ink/ink_types.h"

namespace qz::ink {

inline constexpr int64_t kErasePixelsPerUnit = 16384;

int64_t DrawingWork(std::span<const tagPenPoint> records, int32_t canvas_width, int32_t canvas_height);

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_DRAWING_WORK_H_
