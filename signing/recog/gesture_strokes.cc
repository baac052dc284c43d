/*
 * Reduces a trace to one bounding box and end index per stroke, and tests those records for a
 * stroke drawn upwards and for two such strokes framing the rest. The box tests run on the records
 * alone; the upward test goes back to the trace pairs and scans them from index 0. A record's end
 * index therefore has to be relative to the trace passed with it, and the stroke tested has to be
 * the first one in that trace. Y grows downwards, so the bottom of a stroke is its largest y.
 */
#include "signing/recog/gesture_strokes.h"

#include "signing/recog/support.h"

namespace qz::recog {
namespace {

struct Box {
  int32_t min_x, min_y, max_x, max_y;
};

Box RecordBox(const StrokeRecord& r) {
  return Box{r.min_x, r.min_y, r.max_x, r.max_y};
}

void Extend(Box* box, int32_t x, int32_t y) {
  box->min_x = RecogMin(box->min_x, x);
  box->min_y = RecogMin(box->min_y, y);
  box->max_x = RecogMax(box->max_x, x);
  box->max_y = RecogMax(box->max_y, y);
}

// The box of the pairs `from` to `to` (either order) of the stroke counts as
// small next to the stroke's height `height` unless it is wider than 5 and
// either a sixteenth of the height or wider than 15, or likewise taller than
// 5 and an eighth of the height or taller than 15.
bool IsSmallHook(const TracePairs& trace, int32_t from, int32_t to, int32_t height) {
  int32_t lo = RecogMin(from, to);
  int32_t hi = RecogMax(from, to);
  Box box{trace.X(lo), trace.Y(lo), trace.X(lo), trace.Y(lo)};
  for (int32_t i = lo + 1; i <= hi; ++i) Extend(&box, trace.X(i), trace.Y(i));
  int32_t w = box.max_x - box.min_x + 1;
  int32_t h = box.max_y - box.min_y + 1;
  // With a stroke height of 80, a width of 5 is still small, while 6 is not, since 16 * 6 = 96
  // reaches 80.
  if (w > 5 && (16 * w >= height || w > 15)) return false;
  if (h > 5 && (8 * h >= height || h > 15)) return false;
  return true;
}

bool StrictlyInside(int32_t value, int32_t low, int32_t high) {
  return low < value && value < high;
}

}  // namespace

// Gives an upper limit for `StrokeRecords`: repeated stroke ends are counted here but produce no
// record there. A last stroke that runs into the trace end without its own stroke end counts as
// well.
int32_t CountTraceStrokes(const TracePairs& trace) {
  int32_t count = 0;
  int32_t i = 0;
  for (; !trace.IsTraceEnd(i); ++i) {
    if (trace.IsStrokeEnd(i)) ++count;
  }
  if (i > 0 && trace.IsPoint(i - 1)) ++count;
  return RecogMin(count, kMaxGestureStrokes);
}

// Writes at most `most` records, so the buffer needs room for no more than that. Strokes without
// points are dropped, and the return value can be lower than `most`.
int32_t StrokeRecords(const TracePairs& trace, StrokeRecord* records, int32_t most) {
  int32_t count = 0;
  bool open = false;
  Box box{};
  for (int32_t i = 0; count < most; ++i) {
    if (trace.IsPoint(i)) {
      if (open) {
        Extend(&box, trace.X(i), trace.Y(i));
      } else {
        box = Box{trace.X(i), trace.Y(i), trace.X(i), trace.Y(i)};
        open = true;
      }
      continue;
    }
    bool trace_end = trace.IsTraceEnd(i);
    if (!trace_end && !trace.IsStrokeEnd(i)) continue;
    if (open) {
      // The end index is that of the pair closing the stroke, one past its last pair. It fits
      // int16 only while the caller limits the trace to 32767 pairs.
      records[count++] =
          StrokeRecord{static_cast<int16_t>(box.min_x), static_cast<int16_t>(box.min_y),
                       static_cast<int16_t>(box.max_x), static_cast<int16_t>(box.max_y), static_cast<int16_t>(i)};
      open = false;
    }
    if (trace_end) break;
  }
  return count;
}

// Finds the first pair at the bottom and the last pair at the top, allows only small hooks outside
// them, and requires a nearly steady rise between them.
bool IsUpwardStroke(const TracePairs& trace, const StrokeRecord& record) {
  const int32_t end = record.end;
  if (end <= 1) return false;
  const int32_t w = record.max_x - record.min_x + 1;
  const int32_t h = record.max_y - record.min_y + 1;
  if (w > (h >> 2)) return false;
  int32_t bottom = 0;
  while (bottom < end && trace.Y(bottom) < record.max_y) ++bottom;
  if (bottom == end) return false;
  int32_t top = end - 1;
  while (top > bottom && trace.Y(top) > record.min_y) --top;
  // A stroke drawn downwards reaches its bottom at the last pair, so both searches meet there and
  // it is refused.
  if (top == bottom) return false;
  int32_t first = 0;
  while (first < end && trace.X(first) == -1) ++first;
  if (first == end) return false;
  if (first != bottom && !IsSmallHook(trace, first, bottom, h)) return false;
  if (top != end - 1 && !IsSmallHook(trace, top, end - 1, h)) return false;
  // Holds the smallest y so far, the highest point reached. The pen may drop back by 2 at most: y
  // values 50, 40, 42 pass, 50, 40, 43 do not.
  int32_t lowest = trace.Y(bottom);
  for (int32_t i = bottom; i <= top; ++i) {
    lowest = RecogMin(lowest, trace.Y(i));
    if (trace.Y(i) > lowest + 2) return false;
  }
  return true;
}

int32_t SkipStrokeEnds(const TracePairs& trace, int32_t index) {
  while (trace.IsStrokeEnd(index)) ++index;
  return index;
}

// The first record must be the left side and the second the right side, in drawing order; the
// remaining boxes are merged into one inner box.
bool IsFramedShape(const TracePairs& trace, const StrokeRecord* records, int32_t count) {
  if (count < 3) return false;
  const Box left = RecordBox(records[0]);
  const Box right = RecordBox(records[1]);
  if (right.min_x <= left.max_x) return false;
  const int32_t mid_left = (left.min_y + left.max_y) >> 1;
  const int32_t mid_right = (right.min_y + right.max_y) >> 1;
  // Each side's middle height must lie within the other's extent, so the two stand at about the
  // same level.
  if (!StrictlyInside(mid_left, right.min_y, right.max_y) || !StrictlyInside(mid_right, left.min_y, left.max_y)) {
    return false;
  }
  Box inner = RecordBox(records[2]);
  for (int32_t s = 3; s < count; ++s) {
    Extend(&inner, records[s].min_x, records[s].min_y);
    Extend(&inner, records[s].max_x, records[s].max_y);
  }
  // For a frame from x 0 to 300 the margin is 10, so the inner box must stay within -9 and 309.
  const int32_t margin = (right.max_x - left.min_x) / 30;
  if (inner.min_x <= left.min_x - margin || inner.max_x >= right.max_x + margin) return false;
  if (!StrictlyInside(mid_left, inner.min_y, inner.max_y) || !StrictlyInside(mid_right, inner.min_y, inner.max_y)) {
    return false;
  }
  const int32_t mid_inner = (inner.min_y + inner.max_y) >> 1;
  if (!StrictlyInside(mid_inner, left.min_y, left.max_y) || !StrictlyInside(mid_inner, right.min_y, right.max_y)) {
    return false;
  }
  if (!IsUpwardStroke(trace, records[0])) return false;
  const int32_t start = SkipStrokeEnds(trace, records[0].end + 1);
  if (trace.IsTraceEnd(start)) return false;
  StrokeRecord second = records[1];
  // Rebased to the shifted trace: if the second stroke starts at pair 21 and ends at 45, its end
  // becomes 24. The box needs no change, as coordinates do not depend on the index.
  second.end = static_cast<int16_t>(second.end - start);
  return IsUpwardStroke(trace.From(start), second);
}

}  // namespace qz::recog
