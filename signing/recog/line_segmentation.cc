/*
 * Cuts a handwritten trace into segments, the stroke groups that later stages combine into
 * characters. `SegmentLine` starts from one segment per stroke, and a `Segmenter` then merges
 * neighbours in stroke order, by box geometry in mode 2 or by a table of pair classifiers in modes
 * 3 and 4. Segments, stroke table, core boxes and centroids all live as little-endian 16 bit
 * fields in the caller's state buffer, so helpers read a record, change the copy and store it
 * back. The old segments are saved before they are overwritten, which lets the caller learn how
 * many leading ones are unchanged. Neighbour links are filled in last, because the classifier
 * modes use the same two fields as scratch while merging.
 */
#include "signing/recog/line_segmentation.h"

#include "base/byte_io.h"
#include "signing/recog/hmm_geometry.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/line_stages.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace seg_state;

inline int32_t Max(int32_t a, int32_t b) {
  return a > b ? a : b;
}
inline int32_t Min(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int32_t Abs(int32_t a) {
  return a < 0 ? -a : a;
}
// Both edges belong to the box, so a single point has width 1. The same holds for `Height`, which
// is why either can serve as a divisor for an ordered box.
inline int32_t Width(const SegmentRecord& s) {
  return s.x1 - s.x0 + 1;
}
inline int32_t Height(const SegmentRecord& s) {
  return s.y1 - s.y0 + 1;
}
inline int16_t I16(int32_t v) {
  return static_cast<int16_t>(v);
}
inline int16_t BoxSize(const SegmentRecord& s) {
  return I16(Max(Width(s), Height(s)));
}

// Grows only the box. Stroke range and sizes stay as they were, so callers that need them must
// refresh them afterwards.
void Unite(SegmentRecord* into, const SegmentRecord& from) {
  into->x0 = I16(Min(into->x0, from.x0));
  into->y0 = I16(Min(into->y0, from.y0));
  into->x1 = I16(Max(into->x1, from.x1));
  into->y1 = I16(Max(into->y1, from.y1));
}

// What a scan line meets: `crossings` is how often the pen passes over it, `outside` how many pen
// steps have an end on it or beyond it towards the box edge.
struct Counts {
  int32_t crossings;
  int32_t outside;
};

enum Side { kLeft, kRight, kTop, kBottom };

// Read access to the trace and the segments of a segmentation.
struct TraceReader {
  const uint8_t* state;
  const int16_t* trace;
  int32_t pairs;

  // Points are stored as interleaved x, y values.
  int32_t X(int32_t point) const { return trace[2 * point]; }
  int32_t Y(int32_t point) const { return trace[2 * point + 1]; }
  // Each stroke has a 4 byte table entry: the index of its first point, then the index one past
  // its last point, which is the separator.
  int32_t StrokeStart(int32_t stroke) const { return base::LoadLe16(state + kStrokeTable + 4 * stroke); }
  int32_t StrokeEnd(int32_t stroke) const { return base::LoadLe16(state + kStrokeTable + 4 * stroke + 2); }
  SegmentRecord Segment(int32_t i) const { return LoadSegment(state, kSegments, i); }
  // Points of the segment's strokes strictly inside `box`.
  int32_t PointsInside(const SegmentRecord& s, const SegmentRecord& box) const {
    // Both comparisons are strict, so a box one or two units wide holds no points at all.
    int32_t n = 0;
    for (int32_t stroke = s.first_stroke; stroke <= s.last_stroke; ++stroke) {
      for (int32_t p = StrokeStart(stroke); p < StrokeEnd(stroke); ++p) {
        if (box.x0 < X(p) && X(p) < box.x1 && box.y0 < Y(p) && Y(p) < box.y1) ++n;
      }
    }
    return n;
  }
};

// Expresses `v` in units of `height`, scaled by 2^shift and centred on 128, then clamped to one
// byte. With v = 10, shift 7 and height 40 it gives 1280 / 40 + 128 = 160; v = -50 gives -160,
// which is below the range and becomes 0. The product is taken in 64 bits so that the shift cannot
// overflow.
int32_t ScaledFeature(int32_t v, int32_t shift, int32_t height) {
  int32_t scaled = static_cast<int32_t>(int64_t{v} * (int64_t{1} << shift) / height);
  if (scaled < -128) return 0;
  return Min(scaled + 128, 255);
}

// Describes how segment `ib` lies relative to `ia` in nine bytes. The classifiers address these by
// position, so order and scaling must match the weights they are used with.
void PairFeaturesOf(const TraceReader& r, int32_t ia, int32_t ib, int32_t typical_height, uint8_t* f) {
  SegmentRecord a = r.Segment(ia);
  SegmentRecord b = r.Segment(ib);
  // A missing or negative height would otherwise divide by zero or flip the signs.
  int32_t l = typical_height > 0 ? typical_height : 1;
  int32_t out[9];
  out[0] = ScaledFeature(((b.x0 + b.x1) - (a.x0 + a.x1)) >> 1, 7, l);
  out[1] = ScaledFeature(((b.y0 + b.y1) >> 1) - ((a.y0 + a.y1) >> 1), 6, l);
  out[2] = ScaledFeature(b.y0 - a.y0, 7, l);
  out[3] = ScaledFeature(b.y1 - a.y1, 7, l);
  out[4] = ScaledFeature(b.x0 - a.x1, 8, l);
  // Shared width in 256ths of the narrower box, 0 when the boxes are apart. For x ranges 0..19 and
  // 10..29 it is 9 * 256 / 20 = 115.
  out[5] = Min(Max(Min(b.x1 - a.x0, a.x1 - b.x0), 0) * 256 / Min(Width(a), Width(b)), 255);
  // The pen jump: from the last point of `a` to the first point of `b`.
  int32_t from = r.StrokeEnd(a.last_stroke) - 1;
  int32_t to = r.StrokeStart(b.first_stroke);
  out[6] = ScaledFeature(r.X(to) - r.X(from), 8, l);
  out[7] = ScaledFeature(r.Y(to) - r.Y(from), 8, l);
  SegmentRecord overlap{
      I16(Max(a.x0, b.x0)), I16(Max(a.y0, b.y0)), I16(Min(a.x1, b.x1)), I16(Min(a.y1, b.y1)), 0, 0, 0, 0, 0, 0};
  // How strongly the ink interlocks: the smaller of the two point counts inside the common box, so
  // both segments must have points there for it to be above 0.
  out[8] = 0;
  if (overlap.x0 <= overlap.x1 && overlap.y0 <= overlap.y1) {
    out[8] = Min(Min(r.PointsInside(a, overlap), r.PointsInside(b, overlap)), 255);
  }
  for (int32_t k = 0; k < 9; ++k) f[k] = static_cast<uint8_t>(out[k]);
}

// Score of classifier block `m` of the segment-pair model.
int32_t BlockScore(const uint8_t* model, int32_t m, const uint8_t* features) {
  // A block holds feature indexes at 0, thresholds at 64 and 16 bit weights at 128. The weights
  // are decoded into a local array because the classifier takes native integers.
  const uint8_t* block = model + kPairBlocks + kPairBlockBytes * static_cast<uint32_t>(m);
  int16_t weights[kStumpTerms];
  for (int32_t t = 0; t < kStumpTerms; ++t) weights[t] = base::LoadLeI16(block + 128 + 2 * t);
  return StumpClassifier(block, block + 64, weights, kStumpTerms, features);
}

// The segmentation of one trace in the `LineState`.
class Segmenter {
 public:
  Segmenter(uint8_t* state, const int16_t* trace, int32_t pairs) : state_(state), trace_(trace), pairs_(pairs) {}

  // Modes 3 and 4: the pair classifiers of `model` decide the merges.
  int32_t RunWithPairModel(int32_t strokes, int32_t mode, const uint8_t* model) {
    count_ = PrimitiveSegments(strokes);
    if (count_ <= 0) return 0;
    // Must come before the merging: the pair features and the rules in `OverlapSegmentation` read
    // the typical height and size from the state.
    WindowStats();
    if (mode == 4) {
      ComputeCoreBoxes();
      ComputeCentroids();
      AverageWithCore();
    }
    OverlapSegmentation(mode, model);
    // Merging changes the sizes, so mode 4 measures the typical size again. The typical height
    // keeps its value from before the merges.
    if (mode == 4) {
      PairMergePass();
      base::StoreLe16(state_ + kTypicalSize, static_cast<uint16_t>(TypicalSize()));
    }
    // Replaces the direction classes and merge marks left in `left` and `right` with real
    // neighbour indexes, so it has to follow the last merge.
    Neighbours();
    return count_;
  }

  // Gives the number of segments, 0 for a malformed trace.
  int32_t Run(int32_t strokes) {
    count_ = PrimitiveSegments(strokes);
    if (count_ <= 0) return 0;
    ComputeCoreBoxes();
    ComputeCentroids();
    AverageWithCore();
    // Seeds the size limit of rule A, which then only grows over all its passes.
    running_ = Get(0).size;
    // Repeats until a pass merges nothing. Each merge removes a segment, so the loop ends.
    while (MergePass(true)) {
    }
    // Merged segments get new centroids and tighter boxes, which may bring further pairs within
    // rule B. The rounds stop once the count holds still.
    for (;;) {
      ComputeCoreBoxes();
      ComputeCentroids();
      SmoothBoxes();
      int32_t before = count_;
      MergePass(false);
      if (count_ == before) break;
    }
    SplitTrailingStroke();
    SplitLastStroke();
    // The splits shift segment indexes and put back unsmoothed boxes, while core boxes and
    // centroids are stored by index. All of them are rebuilt here for the final segments.
    ComputeCoreBoxes();
    ComputeCentroids();
    SmoothBoxes();
    int32_t typical = TypicalSize();
    base::StoreLe16(state_ + kTypicalSize, static_cast<uint16_t>(typical));
    base::StoreLe16(state_ + kTypicalHeight, static_cast<uint16_t>(typical));
    Neighbours();
    return count_;
  }

 private:
  // Gives a copy; changes take effect only through `Put`.
  SegmentRecord Get(int32_t i) const { return LoadSegment(state_, kSegments, i); }
  void Put(int32_t i, const SegmentRecord& s) { StoreSegment(state_, kSegments, i, s); }
  // The record of a single stroke as it was before any merging or smoothing. It can be indexed by
  // stroke because the first segmentation has exactly one segment per stroke.
  SegmentRecord Primitive(int32_t stroke) const { return LoadSegment(state_, kPrimitives, stroke); }
  int32_t StrokeStart(int32_t stroke) const { return base::LoadLe16(state_ + kStrokeTable + 4 * stroke); }
  int32_t StrokeEnd(int32_t stroke) const { return base::LoadLe16(state_ + kStrokeTable + 4 * stroke + 2); }
  int32_t X(int32_t point) const { return trace_[2 * point]; }
  int32_t Y(int32_t point) const { return trace_[2 * point + 1]; }

  // Walks the trace once. A point with x = -1 ends a stroke, and (-1, -1) ends the whole trace;
  // anything below -1 makes the trace malformed and gives 0. The points (3,4) (5,9) (-1,0) (7,7)
  // (-1,-1) give strokes [0,2) and [3,4), the first with size 6.
  int32_t PrimitiveSegments(int32_t strokes) {
    int32_t count = 0;
    int32_t i = 0;
    while (count < strokes && count < kMaxSegments && i < pairs_) {
      if (X(i) < -1 || Y(i) < -1) return 0;
      if (X(i) == -1) {
        if (Y(i) == -1) break;
        // A separator with no points before it is skipped, so no empty stroke is recorded.
        ++i;
        continue;
      }
      SegmentRecord s{I16(X(i)), I16(Y(i)), I16(X(i)), I16(Y(i)), -1, -1, I16(count), I16(count), 0, 0};
      int32_t start = i;
      for (; i < pairs_ && X(i) != -1; ++i) {
        if (X(i) < -1 || Y(i) < -1) return 0;
        SegmentRecord point{I16(X(i)), I16(Y(i)), I16(X(i)), I16(Y(i)), 0, 0, 0, 0, 0, 0};
        Unite(&s, point);
      }
      // The points ran out before a separator, so this unfinished stroke is not recorded.
      if (i >= pairs_) break;
      if (Y(i) < -1) return 0;
      s.size = s.neighbourhood_size = BoxSize(s);
      Put(count, s);
      base::StoreLe16(state_ + kStrokeTable + 4 * count, static_cast<uint16_t>(start));
      base::StoreLe16(state_ + kStrokeTable + 4 * count + 2, static_cast<uint16_t>(i));
      ++count;
      if (Y(i) == -1) break;
      ++i;
    }
    count_ = count;
    NeighbourhoodSizes();
    // Keeps a copy of the untouched stroke records, from which the later splits rebuild their
    // boxes.
    for (int32_t k = 0; k < count; ++k) StoreSegment(state_, kPrimitives, k, Get(k));
    return count;
  }

  // Sets each `neighbourhood_size` to the largest size among the segment itself and up to five on
  // either side. Only `size` is read, so updating in place does not affect later segments. It must
  // run again whenever sizes change.
  void NeighbourhoodSizes() {
    for (int32_t i = 0; i < count_; ++i) {
      int32_t largest = 0;
      for (int32_t j = Max(i - 5, 0); j <= Min(i + 5, count_ - 1); ++j) largest = Max(largest, Get(j).size);
      SegmentRecord s = Get(i);
      s.neighbourhood_size = I16(largest);
      Put(i, s);
    }
  }

  // The box of the core of segment i.
  SegmentRecord Core(int32_t i) const { return LoadCore(i, Get(i)); }
  // Replaces just the box of `s`; its strokes and sizes are passed through.
  SegmentRecord LoadCore(int32_t i, SegmentRecord s) const {
    const uint8_t* p = state_ + kCoreBoxes + 8 * i;
    s.x0 = base::LoadLeI16(p);
    s.y0 = base::LoadLeI16(p + 2);
    s.x1 = base::LoadLeI16(p + 4);
    s.y1 = base::LoadLeI16(p + 6);
    return s;
  }
  void PutCore(int32_t i, const SegmentRecord& s) {
    uint8_t* p = state_ + kCoreBoxes + 8 * i;
    base::StoreLe16(p, static_cast<uint16_t>(s.x0));
    base::StoreLe16(p + 2, static_cast<uint16_t>(s.y0));
    base::StoreLe16(p + 4, static_cast<uint16_t>(s.x1));
    base::StoreLe16(p + 6, static_cast<uint16_t>(s.y1));
  }

  // Finds the dense part of each segment. One stroke with fewer than four turns is cut by fixed
  // proportions, anything else by scanning inward from each side. All four scans start from the
  // full box, so their order does not matter.
  void ComputeCoreBoxes() {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord s = Get(i);
      if (s.first_stroke == s.last_stroke &&
          IsSimpleStroke(trace_ + 2 * StrokeStart(s.first_stroke),
                         StrokeEnd(s.first_stroke) - StrokeStart(s.first_stroke), 4)) {
        PutCore(i, CoreBoxSimple(s));
        continue;
      }
      SegmentRecord core = s;
      core.x0 = I16(TrimEdge(s, kLeft));
      core.x1 = I16(TrimEdge(s, kRight));
      core.y0 = I16(TrimEdge(s, kTop));
      core.y1 = I16(TrimEdge(s, kBottom));
      PutCore(i, core);
    }
  }

  // Picks the cut by shape. A wide box (3h <= w) loses a fifth at each end: 30 by 10 starting at x
  // = 0 keeps x from 6 to 23. A tall one loses its lowest fifth. In between, boxes at least half
  // the neighbourhood size lose a quarter at the bottom and a quarter at the left if upright or at
  // the right if lying; small or square ones stay whole. The Min and Max calls keep the edges in
  // order.
  static SegmentRecord CoreBoxSimple(SegmentRecord s) {
    int32_t w = Width(s);
    int32_t h = Height(s);
    int32_t nb = s.neighbourhood_size;
    if (3 * h <= w) {
      s.x0 = I16(s.x0 + w / 5);
      s.x1 = I16(Max(s.x1 - w / 5, s.x0));
    } else if (3 * w <= h) {
      s.y1 = I16(Max(s.y1 - h / 5, s.y0));
    } else if (2 * h >= nb && h > w) {
      s.x0 = I16(Min(s.x0 + w / 4, s.x1));
      s.y1 = I16(Max(s.y1 - h / 4, s.y0));
    } else if (2 * w >= nb && h < w) {
      s.x1 = I16(Max(s.x1 - w / 4, s.x0));
      s.y1 = I16(Max(s.y1 - h / 4, s.y0));
    }
    return s;
  }

  // Tests each step between consecutive points against a line at `position`. For a vertical line,
  // `a` and `b` are the x values across it and `c` and `d` the y values along it; for a horizontal
  // line they swap.
  Counts ScanLine(const SegmentRecord& s, int32_t position, Side side) const {
    Counts counts{0, 0};
    bool vertical = side == kLeft || side == kRight;
    bool low_side = side == kLeft || side == kTop;
    int32_t previous_mid = 0;
    int32_t last_counted = 0;
    for (int32_t p = StrokeStart(s.first_stroke); p + 1 < StrokeEnd(s.last_stroke); ++p) {
      // The range runs across several strokes, so steps to or from a separator, whose x is -1, are
      // not pen movement and are left out.
      if (X(p) < 0 || X(p + 1) < 0) continue;
      int32_t a = vertical ? X(p) : Y(p);
      int32_t b = vertical ? X(p + 1) : Y(p + 1);
      int32_t c = vertical ? Y(p) : X(p);
      int32_t d = vertical ? Y(p + 1) : X(p + 1);
      if (Min(a, b) <= position && position <= Max(a, b) && a != b) {
        int32_t mid = (c + d) / 2;
        // Jitter around the line must not count repeatedly: a further crossing needs to be more
        // than 8 units along the line from the last one, or more than 8 points after the last one
        // counted.
        if (counts.crossings == 0 || Abs(mid - previous_mid) > 8 || p - last_counted > 8) {
          ++counts.crossings;
          last_counted = p;
        }
        previous_mid = mid;
      }
      if (low_side ? (a <= position || b <= position) : (a >= position || b >= position)) ++counts.outside;
    }
    return counts;
  }

  // Moves one edge inward as long as the line there is crossed less than twice and no more than 5
  // steps are newly cut off, then gives the last good position. This trims thin protruding strokes
  // and stops at the dense part.
  int32_t TrimEdge(const SegmentRecord& s, Side side) const {
    int32_t w = Width(s);
    int32_t h = Height(s);
    int32_t start = side == kLeft ? s.x0 : side == kRight ? s.x1 : side == kTop ? s.y0 : s.y1;
    // The limit itself is not reached. With x from 0 to 39 the left edge can get to 9 and the
    // right edge to 27.
    int32_t limit = side == kLeft    ? s.x0 + w / 4
                    : side == kRight ? s.x1 - w / 3
                    : side == kTop   ? s.y0 + h / 4
                                     : s.y1 - h / 3;
    int32_t step = side == kLeft || side == kTop ? 1 : -1;
    Counts counts = ScanLine(s, start, side);
    if (counts.crossings >= 2) return start;
    int32_t last = start;
    int32_t previous_outside = counts.outside;
    for (int32_t position = start + step; step > 0 ? position < limit : position > limit; position += step) {
      counts = ScanLine(s, position, side);
      if (counts.crossings >= 2 || counts.outside > previous_outside + 5) break;
      previous_outside = counts.outside;
      last = position;
    }
    return last;
  }

  void ComputeCentroids() {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord s = Get(i);
      int32_t sx = 0, sy = 0, n = 0;
      for (int32_t stroke = s.first_stroke; stroke <= s.last_stroke; ++stroke) {
        for (int32_t p = StrokeStart(stroke); p < StrokeEnd(stroke); ++p) {
          sx += X(p);
          sy += Y(p);
          ++n;
        }
      }
      // Leaves the stored centroid as it is rather than dividing by zero.
      if (n == 0) continue;
      base::StoreLe16(state_ + kCentroids + 4 * i, static_cast<uint16_t>(sx / n));
      base::StoreLe16(state_ + kCentroids + 4 * i + 2, static_cast<uint16_t>(sy / n));
    }
  }

  // If the centroid is off the box centre by at least an eighth of the side, pulls in the edge
  // farther from it so that the box is centred on the centroid. For x from 0 to 39 and a centroid
  // at 10, f is -72, so x1 becomes 20. The box only shrinks, and at most one edge per axis moves.
  // Centroids must be current for index `i`.
  SegmentRecord PullToCentroid(int32_t i, SegmentRecord s) const {
    int32_t cx = base::LoadLeI16(state_ + kCentroids + 4 * i);
    int32_t cy = base::LoadLeI16(state_ + kCentroids + 4 * i + 2);
    int32_t f = (cx - ((s.x0 + s.x1) >> 1)) * 8;
    if (Abs(f) >= Width(s)) {
      if (f < 0) {
        s.x1 = I16(Max(2 * cx - s.x0, s.x0));
      } else {
        s.x0 = I16(Min(2 * cx - s.x1, s.x1));
      }
    }
    f = (cy - ((s.y0 + s.y1) >> 1)) * 8;
    if (Abs(f) >= Height(s)) {
      if (f < 0) {
        s.y1 = I16(Max(2 * cy - s.y0, s.y0));
      } else {
        s.y0 = I16(Min(2 * cy - s.y1, s.y1));
      }
    }
    s.size = s.neighbourhood_size = BoxSize(s);
    return s;
  }

  // Moves each box a third of the way towards its pulled version: an x1 of 39 with a target of 20
  // becomes 32. Repeated calls therefore tighten the boxes gradually.
  void SmoothBoxes() {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord s = Get(i);
      SegmentRecord a = PullToCentroid(i, s);
      s.x0 = I16((a.x0 + 2 * s.x0) / 3);
      s.y0 = I16((a.y0 + 2 * s.y0) / 3);
      s.x1 = I16((a.x1 + 2 * s.x1) / 3);
      s.y1 = I16((a.y1 + 2 * s.y1) / 3);
      s.size = s.neighbourhood_size = BoxSize(s);
      Put(i, s);
    }
    // Until this call `neighbourhood_size` holds just the segment's own size.
    NeighbourhoodSizes();
  }

  // Puts each box halfway between its core box and its pulled box, so both `ComputeCoreBoxes` and
  // `ComputeCentroids` must have run for the current segments.
  void AverageWithCore() {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord core = Core(i);
      SegmentRecord s = PullToCentroid(i, Get(i));
      s.x0 = I16((core.x0 + s.x0) >> 1);
      s.y0 = I16((core.y0 + s.y0) >> 1);
      s.x1 = I16((core.x1 + s.x1) >> 1);
      s.y1 = I16((core.y1 + s.y1) >> 1);
      s.size = s.neighbourhood_size = BoxSize(s);
      Put(i, s);
    }
    NeighbourhoodSizes();
  }

  // Decides from the direction and distance of `r` as seen from `q`. Vertical distance counts
  // double, as the centres are compared by their sums. Directions 15 to 24 allow a distance below
  // `running_`, directions 8 to 14 eight times that: with `running_` at 20, below 20 or below 160.
  // `running_` is raised for every pair tested, merged or not, so the outcome depends on the order
  // of calls.
  bool MergeRuleA(const SegmentRecord& q, const SegmentRecord& r) {
    int32_t a = r.x1 - q.x1;
    int32_t b = (r.y0 + r.y1) - (q.y0 + q.y1);
    int32_t c = DirectionQuantizer(a, b, 32);
    running_ = Max(running_, Max(q.size, r.size));
    return c >= 8 && c <= 24 && Abs(a) + Abs(b) < (c >= 15 ? running_ : 8 * running_);
  }

  // One merge pass; true when it merged anything.
  bool MergePass(bool rule_a) {
    if (count_ == 0) return false;
    bool merged = false;
    int32_t current = 0;
    SegmentRecord acc = Get(0);
    // `acc` keeps absorbing followers until one is refused, so a single pass can join a long
    // chain. Results are written at `current`, which stays behind `j`, so records still to be read
    // are not overwritten.
    for (int32_t j = 1; j < count_; ++j) {
      SegmentRecord next = Get(j);
      if (rule_a ? MergeRuleA(acc, next) : MergeRuleB(acc, next)) {
        MergeInto(&acc, next);
        int32_t largest = acc.size;
        // Finished segments lie before `current` and unread ones after `j`; the slots between them
        // are stale and must not be looked at.
        for (int32_t k = Max(current - 10, 0); k < current; ++k) largest = Max(largest, Get(k).size);
        for (int32_t k = j + 1; k <= Min(j + 5, count_ - 1); ++k) largest = Max(largest, Get(k).size);
        acc.neighbourhood_size = I16(largest);
        merged = true;
      } else {
        Put(current, acc);
        ++current;
        acc = next;
      }
    }
    // The last accumulated segment has no follower to trigger its storing.
    Put(current, acc);
    count_ = current + 1;
    return merged;
  }

  // `from` must directly follow `acc` in stroke order, since just the last stroke is taken over
  // and the range is assumed to have no gap.
  static void MergeInto(SegmentRecord* acc, const SegmentRecord& from) {
    Unite(acc, from);
    acc->last_stroke = from.last_stroke;
    acc->size = BoxSize(*acc);
    acc->neighbourhood_size = I16(Max(Max(acc->neighbourhood_size, from.neighbourhood_size), acc->size));
  }

  // The union of the primitive boxes of strokes first .. last.
  SegmentRecord PrimitiveUnion(int32_t first, int32_t last) const {
    SegmentRecord u = Primitive(first);
    for (int32_t s = first + 1; s <= last; ++s) Unite(&u, Primitive(s));
    u.first_stroke = I16(first);
    u.last_stroke = I16(last);
    u.size = u.neighbourhood_size = BoxSize(u);
    return u;
  }

  // Moves records from the back so that none is overwritten before it is copied. The caller must
  // make sure there is room for one more.
  void InsertAfter(int32_t i, const SegmentRecord& s) {
    for (int32_t k = count_; k > i + 1; --k) Put(k, Get(k - 1));
    Put(i + 1, s);
    ++count_;
  }

  // Decides whether the last stroke stands apart below the rest and should be its own segment. `p`
  // is the box of the earlier strokes and `l` that of the last one, both from primitives, while
  // `seg` may have been smoothed. It needs at least two strokes.
  bool ShouldSplitTrailing(const SegmentRecord& seg) const {
    int32_t last = seg.last_stroke;
    SegmentRecord p = PrimitiveUnion(seg.first_stroke, last - 1);
    SegmentRecord l = PrimitiveUnion(last, last);
    int32_t m = Min(Height(l) - 1, Width(l) - 1);
    int32_t first_point = StrokeStart(last);
    int32_t last_point = StrokeEnd(last) - 1;
    int32_t fx = X(first_point), fy = Y(first_point), lx = X(last_point), ly = Y(last_point);
    // The last stroke must run towards smaller x and larger y, or have its ends closer than about
    // half its shorter side on both axes.
    if ((lx >= fx || fy >= ly) && (Abs(lx - fx) >= (m + 2) / 2 || Abs(ly - fy) >= (m + 2) / 2)) return false;
    int32_t d = Height(p);
    bool close = l.size >= p.size || 4 * Height(l) >= 3 * d || Width(l) >= p.size || l.y0 >= p.y1 + d ||
                 p.y0 + d / 2 >= l.y0 || p.y1 >= l.y1 + d / 4 || p.x1 >= Max(Width(p) / 4, Width(l) / 2) + l.x1 ||
                 p.x0 >= l.x0;
    // Any condition in `close` speaks against a split, unless both parts are tiny and far apart.
    // With a segment size of 90, both must be below 30 and the gap between them above 45.
    if (close && !(p.size < seg.size / 3 && l.size < seg.size / 3 && seg.size < 2 * (l.y0 - p.y1))) return false;
    int32_t mx = (l.x0 + l.x1) >> 1;
    int32_t my = (l.y0 + l.y1) >> 1;
    // An earlier point both right of and below the centre of the last stroke means the shapes
    // interlock. Separators have a negative x and are passed over.
    for (int32_t p0 = StrokeStart(seg.first_stroke); p0 < StrokeEnd(last - 1); ++p0) {
      if (X(p0) >= 0 && X(p0) > mx && Y(p0) > my) return false;
    }
    return true;
  }

  void SplitTrailingStroke() {
    for (int32_t i = 0; i < count_ && count_ < kMaxSegments; ++i) {
      SegmentRecord seg = Get(i);
      if (seg.first_stroke == seg.last_stroke || !ShouldSplitTrailing(seg)) continue;
      Put(i, PrimitiveUnion(seg.first_stroke, seg.last_stroke - 1));
      InsertAfter(i, PrimitiveUnion(seg.last_stroke, seg.last_stroke));
      // Steps over the new single-stroke segment.
      ++i;
    }
    NeighbourhoodSizes();
  }

  // Takes the final stroke off the last segment if it has fewer than two turns, without the
  // position tests of `SplitTrailingStroke`. A segment of one stroke is left alone.
  void SplitLastStroke() {
    if (count_ == 0 || count_ >= kMaxSegments) return;
    SegmentRecord seg = Get(count_ - 1);
    int32_t last = seg.last_stroke;
    if (seg.first_stroke == last ||
        !IsSimpleStroke(trace_ + 2 * StrokeStart(last), StrokeEnd(last) - StrokeStart(last), 2)) {
      return;
    }
    Put(count_ - 1, PrimitiveUnion(seg.first_stroke, last - 1));
    Put(count_, PrimitiveUnion(last, last));
    ++count_;
    NeighbourhoodSizes();
  }

  // Averages the sizes between half and twice the plain mean, so that outliers count less. Sizes
  // 20, 22, 24 and 100 have mean 41; the 100 falls outside 20..82 and the answer is 22. With fewer
  // than two sizes in range the plain mean is used.
  int32_t TypicalSize() const {
    if (count_ == 0) return 0;
    int32_t sum = 0;
    for (int32_t i = 0; i < count_; ++i) sum += Get(i).size;
    int32_t mean = sum / count_;
    int32_t near_sum = 0, near = 0;
    for (int32_t i = 0; i < count_; ++i) {
      int32_t size = Get(i).size;
      if (size >= mean / 2 && size <= 2 * mean) {
        near_sum += size;
        ++near;
      }
    }
    return near > 1 ? near_sum / near : mean;
  }

  // Links each segment to the one with the smallest horizontal gap among the five before it and
  // the four after it. Overlaps give negative gaps and so win; on a tie the lower index stays. If
  // no gap is below 255 the link is -1.
  void Neighbours() {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord s = Get(i);
      int32_t largest = 0;
      for (int32_t j = Max(i - 5, 0); j <= Min(i + 5, count_ - 1); ++j) largest = Max(largest, Get(j).size);
      s.neighbourhood_size = I16(largest);
      s.left = s.right = -1;
      int32_t best = 255;
      for (int32_t j = Max(i - 5, 0); j < i; ++j) {
        int32_t gap = s.x0 - Get(j).x1;
        if (gap < best) {
          best = gap;
          s.left = I16(j);
        }
      }
      best = 255;
      for (int32_t j = i + 1; j < Min(i + 5, count_); ++j) {
        int32_t gap = Get(j).x0 - s.x1;
        if (gap < best) {
          best = gap;
          s.right = I16(j);
        }
      }
      Put(i, s);
    }
  }

  // Estimates the line height as the mean height of all windows of five consecutive segments;
  // seven segments give three windows. Shorter lines use the box around everything. There must be
  // at least one segment.
  void WindowStats() {
    base::StoreLe16(state_ + kTypicalSize, static_cast<uint16_t>(TypicalSize()));
    int32_t height = 0;
    if (count_ < 5) {
      height = Height(Union(0, count_ - 1));
    } else {
      int32_t sum = 0;
      for (int32_t k = 0; k + 4 < count_; ++k) sum += Height(Union(k, k + 4));
      height = sum / (count_ - 4);
    }
    base::StoreLe16(state_ + kTypicalHeight, static_cast<uint16_t>(height));
  }

  SegmentRecord Union(int32_t from, int32_t to) const {
    SegmentRecord u = Get(from);
    for (int32_t k = from + 1; k <= to; ++k) Unite(&u, Get(k));
    return u;
  }

  // Sums up the last stroke as a class from 0 to 3, or 4 when no such direction holds more than
  // half of its steps. Of ten steps, six in one direction are enough and five are not.
  int32_t StrokeDirectionClass(const SegmentRecord& s) const {
    int32_t start = StrokeStart(s.last_stroke);
    int32_t end = StrokeEnd(s.last_stroke);
    if (end - start < 2) return 4;
    int32_t counts[8] = {};
    int32_t total = 0;
    int32_t later = end - 1;
    for (int32_t p = end - 2; p >= start; --p) {
      // Repeated points have no direction, so the step is measured from the nearest distinct
      // point.
      if (X(p) == X(later) && Y(p) == Y(later)) continue;
      int32_t d = DirectionQuantizer(X(later) - X(p), Y(later) - Y(p), 8);
      if (d == 7) d = 0;
      if (d == 4) d = 3;
      ++counts[d];
      ++total;
      later = p;
    }
    if (total == 0) return 4;
    int32_t e = 0;
    for (int32_t d = 1; d < 8; ++d) {
      if (counts[d] > counts[e]) e = d;
    }
    return total < 2 * counts[e] ? Min(e, 4) : 4;
  }

  // Whether the classifiers of `model` mark segment i for merging into i - 1.
  bool PairVotesMerge(int32_t i, int32_t mode, const uint8_t* model) const {
    SegmentRecord a = Get(i - 1);
    SegmentRecord b = Get(i);
    uint8_t f[9];
    PairFeaturesOf(TraceReader{state_, trace_, pairs_}, i - 1, i, base::LoadLeI16(state_ + kTypicalHeight), f);
    // During this stage `left` holds the direction class from `OverlapSegmentation`, not a
    // neighbour.
    int32_t ca = a.left, cb = b.left;
    // Maps the two classes to 0..12: classes 2 and 4 give 5, classes 4 and 2 give 10. Each of the
    // four box relations has its own run of 13 classifiers, and 52 to 54 replace the overlap
    // classifier for three special class pairs.
    int32_t k = ca < 4 ? 2 * ca + (cb == 4 ? 1 : 0) : 8 + cb;
    // The model begins with one limit byte per classifier; a score at or below it is a vote to
    // merge, so low scores favour merging.
    auto votes = [&](int32_t m) { return BlockScore(model, m, f) <= model[m]; };
    int32_t wmin = Min(Width(a), Width(b));
    int32_t hmin = Min(Height(a), Height(b));
    bool rows_meet = b.y0 < a.y1 + hmin && a.y0 - hmin < b.y1;
    bool columns_meet = a.x0 - wmin < b.x1 && b.x0 < a.x1 + wmin;
    bool x_adjacent = b.x1 <= a.x0 + wmin || a.x1 <= b.x0 + wmin;
    bool y_adjacent = b.y1 <= a.y0 + hmin || a.y1 <= b.y0 + hmin;
    bool marked = false;
    if (rows_meet && columns_meet) {
      int32_t m = ca == 3 && cb == 1 ? 52 : ca == 0 && cb == 2 ? 53 : ca == 0 && cb == 3 ? 54 : k;
      marked = votes(m);
    }
    if (rows_meet && x_adjacent) marked = votes(13 + k) || marked;
    if (columns_meet && y_adjacent) marked = votes(26 + k) || marked;
    if (x_adjacent && y_adjacent) marked = votes(39 + k) || marked;
    // In mode 4 a clear gap overrules the votes: `b` starting at least a third of the narrower
    // width to the right of `a` stays separate.
    if (mode == 4 && a.x1 <= b.x0 - wmin / 3) marked = false;
    return marked;
  }

  // Merges segment into + 1 into segment `into` and closes the gap.
  void MergeDown(int32_t into) {
    SegmentRecord acc = Get(into);
    MergeInto(&acc, Get(into + 1));
    // The joined segment counts as having no clear direction.
    acc.left = 4;
    Put(into, acc);
    for (int32_t k = into + 1; k + 1 < count_; ++k) Put(k, Get(k + 1));
    --count_;
  }

  void OverlapSegmentation(int32_t mode, const uint8_t* model) {
    for (int32_t i = 0; i < count_; ++i) {
      SegmentRecord s = Get(i);
      s.left = I16(StrokeDirectionClass(s));
      s.right = 0;
      Put(i, s);
    }
    // All pairs are judged before any is merged, so every vote sees the original segments and no
    // merge influences another vote.
    for (int32_t i = 1; i < count_; ++i) {
      if (!PairVotesMerge(i, mode, model)) continue;
      SegmentRecord s = Get(i);
      s.right = 1;
      Put(i, s);
    }
    for (int32_t i = 1; i < count_;) {
      if (Get(i).right != 0) {
        // The next segment moves into index `i`, which is why `i` does not advance.
        MergeDown(i - 1);
      } else {
        ++i;
      }
    }
    int32_t typical = base::LoadLeI16(state_ + kTypicalSize);
    for (int32_t i = 0; i < count_;) {
      SegmentRecord s = Get(i);
      SegmentRecord w = Union(Max(i - 8, 0), i);
      int32_t q = (Height(w) + 3) / 5;
      // A segment low in the window of up to nine is attached to the one before it, provided the
      // next one starts higher or there is none. For a window from y = 0 to 99, q is 20: the
      // centre must be below 79 and the top below 40, in the downward sense.
      if (i > 0 && 2 * (w.y1 - q) < s.y0 + s.y1 && w.y0 + 2 * q < s.y0 && (i == count_ - 1 || Get(i + 1).y0 < s.y0)) {
        MergeDown(i - 1);
        continue;
      }
      w = Union(i, Min(i + 8, count_ - 1));
      q = (Height(w) + 3) / 5;
      // The counterpart at the top: a flat but larger than typical segment in the upper fifth
      // takes in its follower, and is then examined again.
      if (i < count_ - 1 && s.y0 + s.y1 < 2 * (w.y0 + q) && s.y1 - s.y0 < 2 * q && typical < s.size) {
        MergeDown(i);
        continue;
      }
      ++i;
    }
  }

  // Joins neighbours at most two at a time: a merged pair is not compared with a third segment.
  // `out` never passes `i`, so the list can be compacted in place.
  void PairMergePass() {
    int32_t out = 0;
    for (int32_t i = 0; i < count_;) {
      SegmentRecord s = Get(i);
      if (i + 1 < count_ && MergeRuleC(s, Get(i + 1))) {
        MergeInto(&s, Get(i + 1));
        i += 2;
      } else {
        ++i;
      }
      Put(out++, s);
    }
    count_ = out;
  }

  uint8_t* state_;
  // Borrowed, like the state; both must outlive the segmenter.
  const int16_t* trace_;
  int32_t pairs_;
  // Number of valid segment records. The state's own count is stored by `SegmentLine` once the run
  // is over.
  int32_t count_ = 0;
  int32_t running_ = 0;
};

// Compares box and stroke range only; sizes and neighbour links may differ.
bool SameAsPrevious(const uint8_t* state, int32_t i) {
  SegmentRecord s = LoadSegment(state, kSegments, i);
  const uint8_t* p = state + kPrevious + kPreviousBytes * i;
  return base::LoadLeI16(p) == s.x0 && base::LoadLeI16(p + 2) == s.y0 && base::LoadLeI16(p + 4) == s.x1 &&
         base::LoadLeI16(p + 6) == s.y1 && base::LoadLeI16(p + 8) == s.first_stroke &&
         base::LoadLeI16(p + 10) == s.last_stroke;
}

}  // namespace

SegmentRecord LoadSegment(const uint8_t* state, uint32_t base, int32_t index) {
  const uint8_t* p = state + base + kRecordBytes * static_cast<uint32_t>(index);
  return SegmentRecord{base::LoadLeI16(p),      base::LoadLeI16(p + 2),  base::LoadLeI16(p + 4),
                       base::LoadLeI16(p + 6),  base::LoadLeI16(p + 8),  base::LoadLeI16(p + 10),
                       base::LoadLeI16(p + 12), base::LoadLeI16(p + 14), base::LoadLeI16(p + 16),
                       base::LoadLeI16(p + 18)};
}

// The field order must stay the same as in `LoadSegment`.
void StoreSegment(uint8_t* state, uint32_t base, int32_t index, const SegmentRecord& s) {
  uint8_t* p = state + base + kRecordBytes * static_cast<uint32_t>(index);
  const int16_t fields[10] = {s.x0,    s.y0,           s.x1,          s.y1,   s.left,
                              s.right, s.first_stroke, s.last_stroke, s.size, s.neighbourhood_size};
  for (int32_t k = 0; k < 10; ++k) base::StoreLe16(p + 2 * k, static_cast<uint16_t>(fields[k]));
}

// Tells where `b` lies from `a` as one bit: 1 right, 2 upper right, 4 above, 8 upper left, 16
// left, 32 lower left, 64 below, 128 lower right, and 0 for overlapping boxes. Being level needs a
// shared extent of about two fifths of the smaller side: beside an `a` with y from 0 to 19, a `b`
// from 10 to 29 gives 1, but from 15 to 34 gives 128.
int32_t RelativePosition(const SegmentRecord& a, const SegmentRecord& b) {
  int32_t mw = 2 * Min(Width(a), Width(b));
  int32_t mh = 2 * Min(Height(a), Height(b));
  if (a.x1 < b.x0) {
    if (mh + 5 * a.y0 > 5 * b.y1) return 2;
    return mh + 5 * b.y0 <= 5 * a.y1 ? 1 : 128;
  }
  if (b.x1 < a.x0) {
    if (mh + 5 * a.y0 > 5 * b.y1) return 8;
    return mh + 5 * b.y0 <= 5 * a.y1 ? 16 : 32;
  }
  if (b.y0 <= a.y1 && a.y0 <= b.y1) return 0;
  if (a.y0 > b.y1) {
    if (mw + 5 * a.x0 > 5 * b.x1) return 8;
    return mw + 5 * b.x0 <= 5 * a.x1 ? 4 : 2;
  }
  if (mw + 5 * a.x0 > 5 * b.x1) return 32;
  return mw + 5 * b.x0 <= 5 * a.x1 ? 64 : 128;
}

namespace {

// Measurements shared by the merge rules. `gx` and `gy` are the free space between the boxes,
// negative when they overlap: x ranges 0..9 and 15..24 give 5, 0..9 and 5..14 give -5. `sa`, `ta`,
// `sb` and `tb` are doubled centres, which avoids rounding; `s` is the larger neighbourhood size
// and serves as the yardstick.
struct PairGeometry {
  int32_t s, wa, ha, wb, hb, wu, hu, u, gx, gy, wmin, hmin, sa, ta, sb, tb;
};

PairGeometry Measure(const SegmentRecord& a, const SegmentRecord& b) {
  PairGeometry g;
  g.s = Max(a.neighbourhood_size, b.neighbourhood_size);
  g.wa = Width(a), g.ha = Height(a), g.wb = Width(b), g.hb = Height(b);
  g.wu = Max(a.x1, b.x1) - Min(a.x0, b.x0) + 1;
  g.hu = Max(a.y1, b.y1) - Min(a.y0, b.y0) + 1;
  g.u = Max(g.wu, g.hu);
  g.gx = g.wu - g.wa - g.wb;
  g.gy = g.hu - g.ha - g.hb;
  g.wmin = Min(g.wa, g.wb), g.hmin = Min(g.ha, g.hb);
  g.sa = a.x0 + a.x1, g.ta = a.y0 + a.y1, g.sb = b.x0 + b.x1, g.tb = b.y0 + b.y1;
  return g;
}

// Rule 1: boxes that overlap in both axes.
bool MergeOverlapping(const SegmentRecord& a, const SegmentRecord& b, const PairGeometry& g) {
  if (g.gx > 0 || g.gy > 0) return false;
  // One box covering the other's whole x range is enough, whatever the resulting size.
  if ((a.x0 <= b.x0 && b.x1 <= a.x1) || (b.x0 <= a.x0 && a.x1 <= b.x1)) return true;
  if (3 * g.u > 4 * g.s) return false;
  int64_t smaller_area = Min(g.wa * g.ha, g.wb * g.hb);
  // Both gaps are zero or negative here, so their product is the overlap area, which must be a
  // quarter of the smaller box. Two 10 by 10 boxes sharing 5 by 5 just meet this.
  return (4 * int64_t{g.gx} * g.gy >= smaller_area && (g.sb <= g.sa || g.ta <= g.tb)) ||
         (2 * a.x1 <= g.sb && 2 * a.y1 <= g.tb && 4 * g.ha <= 3 * g.hb && 3 * g.wa <= 2 * g.wb) ||
         (2 * b.x1 <= g.sa && 2 * b.y1 <= g.ta && 4 * g.hb <= 3 * g.ha && 3 * g.wb <= 2 * g.wa) ||
         (g.ta <= 2 * b.y0 && a.x0 < b.x0 && g.hmin < -3 * g.gy && g.wmin < -3 * g.gx) ||
         (4 * g.hmin <= -5 * g.gy && g.wmin < -5 * g.gx) || (4 * g.wmin <= -5 * g.gx && g.hmin < -5 * g.gy);
}

// Rules 2 and 3: vertical spacing, and a box beside the other one.
bool MergeSpaced(const SegmentRecord& a, const SegmentRecord& b, const PairGeometry& g) {
  // A vertical gap above a quarter of `s` is wide. Up to half of `s` it can still be bridged if
  // one box is small and the columns overlap: by a third of the narrower width when `a` is small,
  // by three quarters when `b` is.
  if (4 * g.gy > g.s) {
    if (2 * g.gy <= g.s && ((2 * g.wa <= g.s && 2 * g.ha <= g.s && g.wmin <= -3 * g.gx && g.u <= 2 * g.s) ||
                            (2 * g.wb <= g.s && 2 * g.hb <= g.s && 3 * g.wmin <= -4 * g.gx && g.u <= 2 * g.s))) {
      return true;
    }
  } else if ((g.sb <= g.sa && 2 * (g.sa - g.sb) < 3 * g.s && 3 * g.u <= 4 * g.s) ||
             (g.hu <= 2 * g.s && 2 * g.wmin <= -3 * g.gx)) {
    return true;
  }
  if (g.gy > 0 && g.gx < 0) {
    int32_t position = RelativePosition(a, b);
    if ((position == 4 || position == 8 || position == 16 || position == 64) && g.gy <= g.s) return true;
  }
  return false;
}

}  // namespace

// The order of the arguments matters: `a` is the earlier segment in stroke order.
bool MergeRuleB(const SegmentRecord& a, const SegmentRecord& b) {
  PairGeometry g = Measure(a, b);
  return MergeOverlapping(a, b, g) || MergeSpaced(a, b, g);
}

// Unlike rule B, it refuses boxes that overlap in both axes and judges by spacing alone.
bool MergeRuleC(const SegmentRecord& a, const SegmentRecord& b) {
  PairGeometry g = Measure(a, b);
  if (g.gx <= 0 && g.gy <= 0) return false;
  return MergeSpaced(a, b, g);
}

// Follows the stroke in steps of at least 5 units (squared distance above 24) and adds up the
// change of direction in 32nds of a circle. Every 6 units gathered count as one turn, whichever
// way the pen bends; the stroke is simple with fewer than `k` turns.
bool IsSimpleStroke(const int16_t* points, int32_t count, int32_t k) {
  auto far = [&](int32_t from, int32_t to) {
    int32_t dx = points[2 * to] - points[2 * from];
    int32_t dy = points[2 * to + 1] - points[2 * from + 1];
    return dx * dx + dy * dy > 24;
  };
  auto direction = [&](int32_t from, int32_t to) {
    return DirectionQuantizer(points[2 * to] - points[2 * from], points[2 * to + 1] - points[2 * from + 1], 32);
  };
  int32_t j = 1;
  while (j < count && !far(0, j)) ++j;
  // A stroke that never leaves its starting point's surroundings is a dot and counts as simple.
  if (j >= count) return true;
  int32_t current = direction(0, j);
  int32_t kept = j;
  int32_t sum = 0, turns = 0;
  for (int32_t q = j + 1; q < count; ++q) {
    // The last point is used even when it is near, so that a final bend is not missed.
    if (!far(kept, q) && q != count - 1) continue;
    int32_t d = direction(kept, q);
    int32_t diff = Abs(d - current);
    // Directions wrap around: from 30 to 2 is a change of 4, not 28.
    sum += diff <= 16 ? diff : 32 - diff;
    current = d;
    kept = q;
    if (sum >= 6) {
      ++turns;
      sum = 0;
    }
  }
  return turns < k;
}

namespace {

const int16_t* StoredTrace(const uint8_t* state) {
  // The state keeps the pointer as raw bytes, so it is copied out instead of being read in place.
  const int16_t* trace = nullptr;
  RecogMove(&trace, state + line_state::kTrace, sizeof(trace));
  return trace;
}

int32_t StoredPairs(const uint8_t* state) {
  uint32_t pairs = line_state::U32(state, line_state::kPairCount);
  // Point indexes are stored in 16 bit fields, so longer traces are cut at 32767 pairs.
  return static_cast<int32_t>(pairs > 32767 ? 32767 : pairs);
}

const uint8_t* SegmentPairModel(const uint8_t* state) {
  const uint8_t* model = nullptr;
  RecogMove(&model, state + kPairModel, sizeof(model));
  return model;
}

}  // namespace

// Stores the pointer and not the data, so the model must stay alive as long as the state uses it.
// One that is too short is stored as null, and modes 3 and 4 then give no segments.
void SetSegmentPairModel(uint8_t* state, const uint8_t* model, uint32_t size) {
  if (size < kPairModelBytes) model = nullptr;
  RecogMove(state + kPairModel, &model, sizeof(model));
}

// Each term adds its weight if the feature is above the threshold, subtracts it if below, and does
// nothing if equal. The first zero weight ends the list. The sum is divided by 128, centred on 127
// and clamped to a byte: a sum of 640 gives 132.
int32_t StumpClassifier(const uint8_t* indexes, const uint8_t* thresholds, const int16_t* weights, int32_t terms,
                        const uint8_t* features) {
  int32_t sum = 0;
  for (int32_t t = 0; t < terms && weights[t] != 0; ++t) {
    if (indexes[t] >= kPairFeatureCount) continue;
    int32_t value = features[indexes[t]];
    if (value > thresholds[t]) sum += weights[t];
    if (value < thresholds[t]) sum -= weights[t];
  }
  int32_t score = sum / 128;
  if (score < -127) return 0;
  return Min(score + 127, 255);
}

// Uses the segments, stroke table and typical height in the state, so a segmentation must have
// been made first.
void PairFeatures(const uint8_t* state, int32_t a, int32_t b, uint8_t features[kPairFeatureCount]) {
  PairFeaturesOf(TraceReader{state, StoredTrace(state), StoredPairs(state)}, a, b,
                 base::LoadLeI16(state + kTypicalHeight), features);
}

int32_t SpanPlausible(int32_t first, int32_t last, const uint8_t* state) {
  static constexpr uint8_t kIndexes[27] = {6, 8, 5, 2, 6, 8, 7, 2, 6, 5, 6, 8, 0, 1,
                                           6, 8, 1, 2, 7, 2, 0, 5, 5, 0, 1, 2, 6};
  static constexpr uint8_t kThresholds[27] = {14, 8,  247, 140, 84, 19,  11, 69,  120, 159, 135, 3,  107, 116,
                                              54, 22, 94,  64,  80, 163, 86, 241, 188, 118, 124, 55, 155};
  static constexpr int16_t kWeights[27] = {2523, -4038, 3117,  2445, 1706, -1858, 1347, 1581, 1221,
                                           1197, 961,   -1193, 987,  596,  609,   -676, -610, 584,
                                           490,  466,   511,   -720, 481,  442,   338,  390,  410};
  for (int32_t i = first + 1; i <= last; ++i) {
    SegmentRecord a = LoadSegment(state, kSegments, i - 1);
    SegmentRecord b = LoadSegment(state, kSegments, i);
    // Only pairs that step back both left and up are tested; the usual writing order passes
    // untested.
    if (b.x0 + b.x1 >= a.x0 + a.x1 || b.y0 + b.y1 >= a.y0 + a.y1) continue;
    uint8_t f[kPairFeatureCount];
    PairFeatures(state, i - 1, i, f);
    // A score below 121 means a weighted sum of -896 or less. One such pair rejects the whole
    // span, while a span of a single segment is plausible without a test.
    if (StumpClassifier(kIndexes, kThresholds, kWeights, 27, f) < 121) return 0;
  }
  return 1;
}

// Gives the number of segments and sets `reuse` to the number of leading ones the caller may keep.
// Modes other than 2, 3 and 4 give 0, as do a null trace and empty input.
int32_t SegmentLine(int32_t* reuse, const int16_t* trace, int32_t strokes, uint8_t* state) {
  *reuse = 0;
  int32_t mode = base::LoadLe16(state + line_state::kWalkMode) & 0xF;
  int32_t pairs = StoredPairs(state);
  base::StoreLe16(state + line_state::kSegState + 2, static_cast<uint16_t>(mode));
  int32_t previous = base::LoadLeI16(state + kCount);
  // With a single stroke nothing is carried over from before, and a count outside the table is
  // treated as no earlier segmentation.
  if (strokes == 1 || previous < 0 || previous > kMaxPrevious) previous = 0;
  // Has to happen before the segmenter runs, which overwrites these records.
  for (int32_t i = 0; i < previous; ++i) {
    SegmentRecord s = LoadSegment(state, kSegments, i);
    uint8_t* p = state + kPrevious + kPreviousBytes * i;
    const int16_t fields[6] = {s.x0, s.y0, s.x1, s.y1, s.first_stroke, s.last_stroke};
    for (int32_t k = 0; k < 6; ++k) base::StoreLe16(p + 2 * k, static_cast<uint16_t>(fields[k]));
  }
  int32_t count = 0;
  if (trace != nullptr && strokes > 0 && pairs > 0) {
    if (mode == 2) {
      count = Segmenter(state, trace, pairs).Run(strokes);
    } else if (mode == 3 || mode == 4) {
      const uint8_t* model = SegmentPairModel(state);
      if (model != nullptr) count = Segmenter(state, trace, pairs).RunWithPairModel(strokes, mode, model);
    }
  }
  base::StoreLe16(state + kCount, static_cast<uint16_t>(count));
  ForgetCachedSpan(state);
  // The common prefix is reported only if at most seven segments follow it: of 20 segments, 13
  // equal ones give 13, but 12 give 0.
  int32_t same = 0;
  while (same < Min(count, previous) && SameAsPrevious(state, same)) ++same;
  *reuse = same >= count - 7 ? same : 0;
  return count;
}

}  // namespace qz::recog
