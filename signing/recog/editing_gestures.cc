/*
 * Decides which editing gesture, if any, a lone stroke draws, working on the raw trace in integer
 * arithmetic. `GestureOfStroke` turns away small strokes and then asks a `GestureStroke` about one
 * shape after another; the first that agrees wins. The shape tests go from cheap checks on the box
 * and the stroke's ends to corner points and, where needed, to `IsStraightRun`, which compares
 * short pieces of the path with its chord. Coordinates grow rightward and downward, so the top row
 * is the smallest y.
 */
#include "signing/recog/editing_gestures.h"

#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr int32_t kMinimumGestureSpan = 20;

// The single stroke of a gesture: points P[0] .. P[last] and their box.
class GestureStroke {
 public:
  // `end` is one past the last point, and width and height count both edges: x from 10 to 29 gives
  // a width of 20.
  GestureStroke(const TracePairs& trace, const StrokeRecord& record)
      : trace_(trace),
        last_(record.end - 1),
        min_x_(record.min_x),
        min_y_(record.min_y),
        max_x_(record.max_x),
        max_y_(record.max_y),
        w_(max_x_ - min_x_ + 1),
        h_(max_y_ - min_y_ + 1) {}

  int32_t x(int32_t i) const { return trace_.X(i); }
  int32_t y(int32_t i) const { return trace_.Y(i); }
  int32_t last() const { return last_; }

  // Index of the first point with the largest x + y (sign 1) or y - x
  // (sign -1).
  int32_t FirstExtreme(int32_t sign) const {
    int32_t best = 0;
    for (int32_t i = 1; i <= last_; ++i) {
      // The strict comparison keeps the earliest of equal points. Since y grows downward, sign 1
      // yields the lower right corner and sign -1 the lower left one.
      if (y(i) + sign * x(i) > y(best) + sign * x(best)) best = i;
    }
    return best;
  }

  // Walks from P[0] while the point is off the top row and before `corner`,
  // summing the steps' Chebyshev lengths into `length`; answers where the
  // walk ended.
  int32_t LeadIn(int32_t corner, int64_t* length) const {
    int32_t i = 0;
    *length = 0;
    while (y(i) != min_y_ && i < corner) {
      *length += Chebyshev(i, i + 1);
      ++i;
    }
    return i;
  }

  // Walks back from P[last] while the point's x is not `column` and its
  // index is above `corner`, summing into `length`; answers where it ended.
  int32_t WalkBackTo(int32_t column, int32_t corner, int64_t* length) const {
    int32_t j = last_;
    *length = 0;
    while (x(j) != column && j > corner) {
      *length += Chebyshev(j, j - 1);
      --j;
    }
    return j;
  }

  bool IsStraight(int32_t from, int32_t to) const {
    return IsStraightRun(trace_.data() + 2 * from, to - from + 1) != 0;
  }

  bool IsSpace() const;
  bool IsEnter() const;
  bool IsBackspace() const;

 private:
  int32_t Chebyshev(int32_t a, int32_t b) const { return RecogMax(RecogAbs(x(a) - x(b)), RecogAbs(y(a) - y(b))); }

  TracePairs trace_;
  int32_t last_;
  int32_t min_x_, min_y_, max_x_, max_y_;
  int32_t w_, h_;
};

bool GestureStroke::IsSpace() const {
  const int32_t n = last_;
  if (w_ < h_ || x(0) > min_x_ + (w_ >> 2) || 3 * y(0) < 3 * min_y_ + h_ || x(n) < max_x_ - (w_ >> 2) ||
      y(n) < min_y_ + (h_ >> 1)) {
    return false;
  }
  const int32_t k = FirstExtreme(-1);
  // The leg down to the corner must measure at least 8 and be more than twice as tall as its ends
  // stray from the left edge.
  const int32_t drop = y(k) - min_y_;
  const int32_t run = max_x_ - x(k);
  if (y(k) < y(0) || drop <= 2 * (RecogMax(x(0), x(k)) - min_x_) || drop < 8 || x(n) < x(k) ||
      run <= 3 * (max_y_ - RecogMin(y(k), y(n))) || run < 8) {
    return false;
  }
  int64_t lead = 0;
  const int32_t i = LeadIn(k, &lead);
  if (i >= k || 2 * lead > k) return false;
  if (!IsStraight(i, k)) return true;
  int64_t tail = 0;
  const int32_t j = WalkBackTo(max_x_, k, &tail);
  return 3 * tail <= k && j > k && !IsStraight(k, j);
}

bool GestureStroke::IsEnter() const {
  const int32_t n = last_;
  // The stroke starts in the right quarter and top third and ends in the left quarter and lower
  // half. For a box of 100 by 60 at (0, 0) that means x(0) >= 74, y(0) < 20, x(n) <= 25 and y(n)
  // >= 30.
  if (w_ < h_ || x(0) < max_x_ - (w_ >> 2) || 3 * y(0) >= 3 * min_y_ + h_ || x(n) > min_x_ + (w_ >> 2) ||
      y(n) < min_y_ + (h_ >> 1)) {
    return false;
  }
  const int32_t b = FirstExtreme(1);
  // The leg back to the left must be flat: with a run of 60, corner and end may each lie at most
  // 19 rows above the bottom, as 3 * 20 already equals the run.
  const int32_t run = x(b) - min_x_;
  if (y(b) < y(0) || x(n) > x(b) || run <= 3 * (max_y_ - RecogMin(y(b), y(n))) || run < 8) return false;
  int64_t lead = 0;
  const int32_t i = LeadIn(b, &lead);
  if (i >= b || 2 * lead > y(b) - min_y_) return false;
  if (!IsStraight(i, b)) return true;
  int64_t tail = 0;
  const int32_t j = WalkBackTo(min_x_, b, &tail);
  return 3 * tail <= run && j > b;
}

bool GestureStroke::IsBackspace() const {
  const int32_t n = last_;
  if (w_ < 2 * h_ || x(0) < max_x_ - (w_ >> 3) || x(n) > min_x_ + (w_ >> 3)) return false;
  // Two points count as level when they differ by at most 8 rows or an eighth of the height, so a
  // box 100 high allows 12.
  auto level = [this](int32_t a, int32_t b) {
    int32_t rise = RecogAbs(y(a) - y(b));
    return rise <= 8 || 8 * rise <= h_;
  };
  // The first touch of the right edge must be level with the start, and the last touch of the left
  // edge after it level with the end; hooks at either end are thereby limited.
  int32_t r = 0;
  while (r <= n && x(r) != max_x_) ++r;
  if (r > n || !level(r, 0)) return false;
  int32_t l = n;
  while (l > r && x(l) != min_x_) --l;
  return l != r && level(l, n);
}

// Compares tangents without dividing: |cross| / dot must stay below 3/5. Against a chord (10, 0),
// the piece (5, 2) passes with 150 > 100 and (5, 3) fails with 150 > 150. A zero piece or zero
// chord fails too. Products of int16 differences can exceed 32 bits, hence int64.
bool InsideCone(int64_t dx, int64_t dy, int64_t chord_x, int64_t chord_y) {
  int64_t dot = dx * chord_x + dy * chord_y;
  int64_t cross = dx * chord_y - dy * chord_x;
  return 3 * dot > 5 * (cross < 0 ? -cross : cross);
}

}  // namespace

int32_t GestureOfStroke(const TracePairs& trace, const StrokeRecord* records, int32_t count) {
  if (count != 1) return 0;
  const StrokeRecord& r = records[0];
  // Being large in one direction is enough, so a long flat backspace gets through.
  if (r.max_x - r.min_x < kMinimumGestureSpan && r.max_y - r.min_y < kMinimumGestureSpan) return 0;
  GestureStroke stroke(trace, r);
  if (stroke.IsSpace()) return kGestureSpace;
  if (stroke.IsEnter()) return kGestureEnter;
  if (stroke.IsBackspace()) return kGestureBackspace;
  return 0;
}

int32_t IsStraightRun(const int16_t* points, int32_t count) {
  if (count < 2) return 1;
  auto px = [points](int32_t i) -> int32_t { return points[2 * i]; };
  auto py = [points](int32_t i) -> int32_t { return points[2 * i + 1]; };
  auto step = [&](int32_t i) { return RecogAbs(px(i + 1) - px(i)) + RecogAbs(py(i + 1) - py(i)); };
  const int32_t chord_x = px(0) - px(count - 1);
  const int32_t chord_y = py(0) - py(count - 1);
  const int64_t chord = RoundedLength(chord_x, chord_y);
  // The window i .. j slides along the run, and g holds the sum of its steps' |dx| + |dy|. It
  // grows at j until it reaches a quarter of the chord, is tested, then shrinks at i. A zero chord
  // makes the very first, empty window fail, which is how a closed run is refused.
  int32_t i = 0;
  int32_t j = 0;
  int64_t g = 0;
  while (j < count - 1) {
    if (4 * g < chord) {
      g += step(j);
      ++j;
    } else {
      if (!InsideCone(px(i) - px(j), py(i) - py(j), chord_x, chord_y)) return 0;
      g -= step(i);
      ++i;
    }
  }
  // With j at the last point, the remaining windows are tested until they are no longer than a
  // quarter of the chord; a shorter rest is not judged.
  while (i < j && 4 * g > chord) {
    if (!InsideCone(px(i) - px(j), py(i) - py(j), chord_x, chord_y)) return 0;
    g -= step(i);
    ++i;
  }
  return 1;
}

int32_t RoundedLength(int32_t dx, int32_t dy) {
  const int64_t a = dx < 0 ? -int64_t{dx} : dx;
  const int64_t b = dy < 0 ? -int64_t{dy} : dy;
  const int64_t square = a * a + b * b;
  if (square <= 0) return 0;
  int64_t d = a > b ? a + (b >> 1) : b + (a >> 1);
  // Newton's steps from above; the cap only guards the loop.
  for (int step = 0; step < 64; ++step) {
    const int64_t quotient = square / d;
    d = (d + quotient) >> 1;
    if (quotient == d || quotient == d + 1) break;
  }
  // Picks the nearer of d and d + 1 by their squares: for (2, 2) the square is 8 and d is 2, and 8
  // - 4 > 9 - 8 gives 3.
  return static_cast<int32_t>(square - d * d > (d + 1) * (d + 1) - square ? d + 1 : d);
}

}  // namespace qz::recog
