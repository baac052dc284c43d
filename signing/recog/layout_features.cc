/*
 * Measures segment boxes and turns the measurements into small integers that linear models can
 * weigh. `SpanUnion` merges a run of segments into one box; `SpanFeatures` builds on it for a
 * single candidate character and `PairLayoutFeatures` for two neighbours. `LinearScore` then
 * reduces such a vector to one score, independent of the segmentation state. Most features are
 * clamped to 0..255 to match the byte-sized centres of the models, and nothing here writes to the
 * state.
 */
#include "signing/recog/layout_features.h"

#include "base/byte_io.h"
#include "signing/recog/line_segmentation.h"

namespace qz::recog {
namespace {

inline int32_t Max(int32_t a, int32_t b) {
  return a > b ? a : b;
}
inline int32_t Min(int32_t a, int32_t b) {
  return a < b ? a : b;
}
inline int32_t Abs(int32_t a) {
  return a < 0 ? -a : a;
}
inline int32_t Clamp(int64_t v, int32_t lo, int32_t hi) {
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

SegmentRecord Segment(const uint8_t* state, int32_t i) {
  return LoadSegment(state, seg_state::kSegments, i);
}

// min / max x 256, capped at 255.
int32_t Ratio(int32_t a, int32_t b) {
  // 10 and 20 give 128. Equal sizes would give 256 and are capped at 255.
  int32_t high = Max(a, b);
  return high <= 0 ? 0 : Min(Min(a, b) * 256 / high, 255);
}

int32_t Centred(int64_t v) {
  // Moves 0 to 128. The low limit is tested on the 64-bit value, before it is narrowed.
  return v < -128 ? 0 : Min(static_cast<int32_t>(v) + 128, 255);
}

}  // namespace

SpanBox SpanUnion(const uint8_t* state, int32_t first, int32_t last) {
  SegmentRecord s = Segment(state, first);
  SpanBox box{s.x0, s.y0, s.x1, s.y1};
  for (int32_t k = first + 1; k <= last; ++k) {
    s = Segment(state, k);
    box = SpanBox{Min(box.x0, s.x0), Min(box.y0, s.y0), Max(box.x1, s.x1), Max(box.y1, s.y1)};
  }
  return box;
}

int32_t LinearScore(const int32_t* features, int32_t count, const uint8_t* model) {
  using namespace linear_model;
  // The stored count is limited to the room a model has, so a larger one does not read beyond its
  // arrays.
  int32_t terms = Clamp(base::LoadLeI32(model), 0, kMaxTerms);
  int64_t sum = 0;
  for (int32_t t = 0; t < terms; ++t) {
    int32_t index = model[kIndexes + t];
    if (index >= count) continue;
    int32_t v = features[index];
    int32_t c = model[kCentres + t];
    // Divides by the distance from the centre to the end of the range on the value's side, so a
    // term contributes at most about its weight. With v = 192, c = 128 and weight 2560 it adds 64
    // * 2560 / 128 = 1280, and the score is 1280 / 128 + 127 = 137. A model without terms scores
    // 127.
    int32_t divisor = v > c ? 256 - c : c;
    if (v == c || divisor == 0) continue;
    sum += int64_t{v - c} * base::LoadLeI16(model + kWeights + 2 * t) / divisor;
  }
  return Clamp(sum / 128 + 127, 0, 255);
}

int32_t GapScale(int32_t gap, int32_t typical_size, int32_t typical_height) {
  // 32 stands for boxes that just touch; overlap falls below it and reaches 0 at half the typical
  // size. With size 40, a gap of -5 gives 15 * 32 / 20 = 24; with height 40, a gap of 10 gives
  // 4460 / 120 + 32 = 69.
  if (gap < 0) {
    int32_t s = Max(typical_size / 2, 1);
    return Clamp(int64_t{s - Abs(gap)} * 32 / s, 0, 32);
  }
  int32_t height = Max(typical_height, 1);
  return Clamp(int64_t{gap} * 446 / (3 * height) + 32, 32, 255);
}

void SpanFeatures(const uint8_t* state, int32_t first, int32_t last, int32_t f[kSpanFeatureCount]) {
  int32_t typical_size = base::LoadLeI16(state + seg_state::kTypicalSize);
  int32_t typical_height = Max(base::LoadLeI16(state + seg_state::kTypicalHeight), 1);
  int32_t count = base::LoadLeI16(state + seg_state::kCount);
  SpanBox box = SpanUnion(state, first, last);
  int32_t w = box.Width(), h = box.Height();
  bool single = first == last;

  int32_t largest_gap = -255;
  int32_t positive_gaps = 0;
  for (int32_t k = first + 1; k <= last; ++k) {
    SegmentRecord s = Segment(state, k);
    // The gap is measured from the segment's recorded left neighbour if that lies inside the span,
    // otherwise from the preceding segment.
    int32_t reference = s.left >= first && s.left <= last ? s.left : k - 1;
    int32_t gap = s.x0 - Segment(state, reference).x1;
    largest_gap = Max(largest_gap, gap);
    if (gap > 0) positive_gaps += gap;
  }
  if (single) {
    // A lone segment has no inner gap, so fixed values stand in. The higher one marks a narrow
    // upright shape: at height 80, a width of 12 qualifies (96 < 100) and 13 does not.
    f[0] = 8 * w < h + h / 4 ? 170 : 150;
    f[1] = 116;
  } else {
    f[0] = GapScale(largest_gap, typical_size, typical_height);
    f[1] = Clamp(int64_t{positive_gaps} * 256 / typical_height, 0, 255);
  }

  // Squareness: 30 by 40 gives 192. The steps below take a quarter off for wide runs and for small
  // boxes, and add a quarter for tall ones.
  int32_t l = Min(w, h) * 256 / Max(w, h);
  if (2 * typical_size < w && !single) l -= l / 4;
  if (typical_height * 6 / 5 < h) l += l / 4;
  if (Max(w, h) < typical_height / 2) l -= l / 4;
  f[2] = Clamp(l, 0, 255);

  int32_t left_gap = 255, right_gap = 255;
  // -1 means no neighbour on that side. It also makes the first neighbour examined win whatever
  // its gap; later ones must be strictly nearer.
  f[8] = f[9] = -1;
  for (int32_t j = Max(first - 5, 0); j < first; ++j) {
    int32_t gap = box.x0 - Segment(state, j).x1;
    if (f[8] < 0 || gap < left_gap) {
      left_gap = gap;
      f[8] = j;
    }
  }
  for (int32_t j = last + 1; j <= Min(last + 4, count - 1); ++j) {
    int32_t gap = Segment(state, j).x0 - box.x1;
    if (f[9] < 0 || gap < right_gap) {
      right_gap = gap;
      f[9] = j;
    }
  }
  f[3] = GapScale(left_gap, typical_size, typical_height);
  f[4] = GapScale(right_gap, typical_size, typical_height);

  // Compares the widest inner gap with the nearer outer one, since a split inside a character
  // should be smaller than the space around it. Inner 10 against outer 20 gives 10 * 223 / 20 + 32
  // = 143.
  int32_t g = largest_gap;
  int32_t outer = Min(left_gap, right_gap);
  if (single) {
    f[5] = 98;
  } else if (outer < 0) {
    // The quotient is a whole number, so the result is 32 when the inner overlap is smaller than
    // the outer one and 0 otherwise.
    f[5] = g < 0 ? Clamp(32 - (Abs(g) / Abs(outer)) * 32, 0, 32) : 255;
  } else if (outer == 0) {
    f[5] = g > 0 ? Clamp(int64_t{g} * 223 + 32, 32, 255) : 32;
  } else {
    f[5] = g > 0 ? Clamp(int64_t{g} * 223 / outer + 32, 32, 255) : 32;
  }

  f[6] = Clamp(int64_t{w} * 128 / Max(typical_size, 1), 0, 255);

  // The window takes in the span itself, so its segments count towards the mean top and the
  // divisor is at least 1 for a valid span.
  int32_t from = Max(first - 5, 0), to = Min(last + 5, count - 1);
  int32_t sum = 0;
  for (int32_t k = from; k <= to; ++k) sum += Segment(state, k).y0;
  int32_t mean_top = sum / (to - from + 1);
  f[7] = Clamp(int64_t{((box.y0 + box.y1) >> 1) - mean_top} * 256 / typical_height, 0, 255);
}

void PairLayoutFeatures(const uint8_t* state, int32_t a, int32_t b, int32_t c, bool centred,
                        int32_t p[kPairLayoutFeatureCount]) {
  // Segment b opens the second box, so a must be less than b.
  SpanBox first = SpanUnion(state, a, b - 1);
  SpanBox second = SpanUnion(state, b, c);
  int32_t wide = Max(first.Width(), second.Width());
  int32_t tall = Max(first.Height(), second.Height());
  p[0] = Ratio(first.Width(), second.Width());
  p[1] = Ratio(first.Height(), second.Height());
  p[2] = Min(Abs(second.y0 - first.y0) * 256 / tall, 255);
  p[3] = Min(Abs(second.y1 - first.y1) * 256 / tall, 255);
  // Sums of both edges, so these are twice the distance between the centres; this avoids a halving
  // that would lose a bit.
  int32_t dx = (second.x0 + second.x1) - (first.x0 + first.x1);
  int32_t dy = (second.y0 + second.y1) - (first.y0 + first.y1);
  if (centred) {
    // 128 means equal centres and smaller values a second box further left. For x ranges 0..20 and
    // 10..30 this is 20 * 256 / 42 + 128 = 249. Without `centred`, a second box to the left clamps
    // to 0.
    p[4] = Centred(int64_t{dx} * 256 / (second.x1 - second.x0 + first.x1 - first.x0 + 2));
    p[5] = Centred(int64_t{dy} * 256 / (second.y1 - second.y0 + first.y1 - first.y0 + 2));
  } else {
    p[4] = Clamp(int64_t{dx} * 32 / wide, 0, 255);
    p[5] = Min(Abs(dy) * 128 / tall, 255);
  }
  // Shared extent against the summed extents, 0 for boxes that stand apart. The ranges 0..20 and
  // 10..30 share 10, giving 2560 / 42 = 60.
  p[6] = Min(
      Max(Min(second.x1 - first.x0, first.x1 - second.x0), 0) * 256 / (second.x1 + first.x1 - second.x0 - first.x0 + 2),
      255);
  p[7] = Min(
      Max(Min(second.y1 - first.y0, first.y1 - second.y0), 0) * 256 / (second.y1 + first.y1 - second.y0 - first.y0 + 2),
      255);
}

}  // namespace qz::recog
