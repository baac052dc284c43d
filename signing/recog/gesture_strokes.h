// Strokes of a trace as the gesture pre-classifier sees them: one record per
// stroke with its box and the index of its end pair, and the tests on those
// records that pick out a tall stroke drawn upwards and a character framed
// by two such strokes. They read the raw trace with integer arithmetic and
// never change it.
#ifndef QZ_SIGNING_RECOG_GESTURE_STROKES_H_
#define QZ_SIGNING_RECOG_GESTURE_STROKES_H_

#include <cstdint>

namespace qz::recog {

// Reads a `StrokeTrace` of `pairs` pairs; an index outside 0 .. pairs - 1
// reads as the end pair (-1, -1), so a trace cut short ends at its bound.
class TracePairs {
 public:
  TracePairs(const int16_t* trace, int32_t pairs) : trace_(trace), pairs_(pairs < 0 ? 0 : pairs) {}

  int32_t X(int32_t i) const { return Inside(i) ? trace_[2 * i] : -1; }
  int32_t Y(int32_t i) const { return Inside(i) ? trace_[2 * i + 1] : -1; }
  bool IsStrokeEnd(int32_t i) const { return X(i) == -1 && Y(i) == 0; }
  bool IsTraceEnd(int32_t i) const { return X(i) == -1 && Y(i) == -1; }
  bool IsPoint(int32_t i) const { return X(i) != -1; }

  // The trace from pair `start` (0 .. pairs) on.
  TracePairs From(int32_t start) const { return TracePairs(trace_ + 2 * start, pairs_ - start); }
  const int16_t* data() const { return trace_; }
  int32_t pairs() const { return pairs_; }

 private:
  bool Inside(int32_t i) const { return i >= 0 && i < pairs_; }

  const int16_t* trace_;
  int32_t pairs_;
};

// One stroke: the box of its points and the index of its end pair ((-1, 0),
// or the trace's end). Ten bytes, as the records lie in the work area.
struct StrokeRecord {
  int16_t min_x;
  int16_t min_y;
  int16_t max_x;
  int16_t max_y;
  int16_t end;
};
static_assert(sizeof(StrokeRecord) == 10);

inline constexpr int32_t kMaxGestureStrokes = 256;

// The number of stroke-end pairs (-1, 0) before the end pair, plus 1 when the
// pair before the end pair is a point (a last stroke without its own end);
// at most 256.
int32_t CountTraceStrokes(const TracePairs& trace);

// Fills one record per stroke that has points, at most `most`, and answers
// how many. Pairs (-1, y) other than the two end pairs are passed over.
int32_t StrokeRecords(const TracePairs& trace, StrokeRecord* records, int32_t most);

// True for a tall, thin stroke (at most a quarter as wide as tall) whose
// last point on its top row comes after its first point on its bottom row,
// that rises between the two without falling back by more than 2, and whose
// ends outside that run are small hooks. `trace` starts at the stroke's
// first pair and `record.end` counts from there.
bool IsUpwardStroke(const TracePairs& trace, const StrokeRecord& record);

// True for at least three strokes of which the first two are upward strokes
// side by side that overlap each other's middle, with the others (the inner
// strokes) between them and across both middles.
bool IsFramedShape(const TracePairs& trace, const StrokeRecord* records, int32_t count);

// Index of the first pair at or after `index` that is not a stroke end (-1, 0).
int32_t SkipStrokeEnds(const TracePairs& trace, int32_t index);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_GESTURE_STROKES_H_
