/*
 * Turns a raw trace into the observation sequence of the HMM verifier, inside the caller's
 * HmmWorkspace. ExtractObservations copies the strokes, fills the gaps between them with points,
 * centres and scales the coordinates, resamples the path into frames and makes one observation of
 * each inner frame. MarkPenUp then uses the frames' source points and the stroke bounds to find
 * the frames in gaps. Each step reads what the previous ones left in the workspace, so the order
 * matters, and block and observation_bytes have to be set beforehand.
 */
#include "signing/recog/hmm_observations.h"

#include "base/byte_io.h"
#include "signing/recog/hmm_geometry.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

using namespace hmm_field;

constexpr int32_t kNormalisedLimit = 10370;
constexpr int32_t kHeightThresholds[7] = {700, 1400, 2100, 2800, 3500, 7158, 13255};
constexpr int32_t kFrameLength = 1000;
constexpr int32_t kLongestSingleRun = 4;

// Collects points into strokes. open_ counts the points of the stroke being built, which are the
// last open_ entries of points; a stroke gets its index and bounds only in Close. Add closes the
// stroke itself when the point buffer fills up, so the caller can stop without another call.
class StrokeCopier {
 public:
  explicit StrokeCopier(HmmWorkspace* w) : w_(w) {
    w_->stroke_count = 0;
    w_->point_count = 0;
  }

  // False once the buffers are full.
  bool Add(int16_t x, int16_t y) {
    if (open_ > 0) {
      const HmmPoint& last = w_->points[w_->point_count - 1];
      if (last.x == x && last.y == y) return true;
    }
    w_->points[w_->point_count++] = {x, y};
    ++open_;
    if (w_->point_count < kHmmMaxPoints) return true;
    Close();
    return false;
  }

  // Ends the open stroke; false once the stroke buffers are full.
  bool Close() {
    if (open_ == 0) return true;
    if (open_ == 1) {
      // A stroke of one point is doubled so that it has a start and an end. Of a run of such dots
      // the first four are kept and later ones are taken back, until a longer stroke resets the
      // run.
      if (++single_run_ > kLongestSingleRun) {
        --w_->point_count;
        open_ = 0;
        return true;
      }
      if (w_->point_count < kHmmMaxPoints) {
        w_->points[w_->point_count] = w_->points[w_->point_count - 1];
        ++w_->point_count;
        ++open_;
      }
    } else {
      single_run_ = 0;
    }
    int32_t s = w_->stroke_count++;
    w_->stroke_points[s] = static_cast<int16_t>(open_);
    w_->stroke_first[s] = static_cast<int16_t>(w_->point_count - open_);
    w_->stroke_last[s] = static_cast<int16_t>(w_->point_count - 1);
    open_ = 0;
    return w_->stroke_count < kHmmMaxStrokes && w_->point_count < kHmmMaxPoints;
  }

 private:
  HmmWorkspace* w_;
  int32_t open_ = 0;
  int32_t single_run_ = 0;
};

int32_t Interpolate(int32_t a, int32_t b, int32_t k, int32_t h) {
  return a + (b - a) * k / h;
}

void Normalise(HmmWorkspace* w) {
  int32_t n = w->point_count;
  int64_t sx = 0;
  int64_t sy = 0;
  for (int32_t i = 0; i < n; ++i) {
    sx += w->points[i].x * 32;
    sy += w->points[i].y * 32;
  }
  int64_t mx = sx / n;
  int64_t my = sy / n;
  int64_t dx = 0;
  int64_t dy = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t ex = w->points[i].x * 32 - mx;
    int64_t ey = w->points[i].y * 32 - my;
    dx += ex < 0 ? -ex : ex;
    dy += ey < 0 ? -ey : ey;
  }
  // Spread is the mean absolute deviation, of y alone unless the spread mode lets a larger x
  // deviation replace it. Both axes are divided by the same value, so proportions are kept up to
  // the clamp.
  int64_t spread = dy / n;
  if (base::LoadLe32(w->block + kSpreadMode) != 0 && dx / n > spread) spread = dx / n;
  if (spread < 1) spread = 1;
  auto scale = [&](int32_t v, int64_t mean) {
    // With a spread of 320 (10 units of 32), a point 10 units from the mean maps to 320 * 3500 /
    // 448 = 2500. The added 128 holds back the magnification of very small traces, and the clamp
    // keeps coordinates and their differences within int16.
    int64_t p = (v * 32 - mean) * 3500 / (spread + 128);
    if (p > kNormalisedLimit) p = kNormalisedLimit;
    if (p < -kNormalisedLimit) p = -kNormalisedLimit;
    return static_cast<int16_t>(p);
  };
  for (int32_t i = 0; i < n; ++i) {
    w->points[i] = {scale(w->points[i].x, mx), scale(w->points[i].y, my)};
  }
}

// Resamples the path into F frames; false when it is too short or too long.
bool MakeFrames(HmmWorkspace* w) {
  int32_t n = w->point_count;
  int64_t length = 0;
  for (int32_t i = 1; i < n; ++i) {
    length += HmmRoot(w->points[i].x - w->points[i - 1].x, w->points[i].y - w->points[i - 1].y) + 16;
  }
  int64_t f = length / kFrameLength;
  // Tested before the clamp: a path shorter than 1000 is refused, while one of 1000 to 9999 gets
  // 10 frames and one of 400000 to 1000999 gets 400.
  if (f > 1000 || f <= 0) return false;
  if (f < 10) f = 10;
  if (f > kHmmMaxFrames) f = kHmmMaxFrames;
  int64_t step = (length + f / 2) / f;
  w->mean_frame_step = static_cast<int32_t>(step < 16 ? 16 : step);
  w->frame_count = static_cast<int32_t>(f);
  for (int32_t k = 0; k < f; ++k) {
    // Frames are spaced evenly by point index, not by distance. With 5 points and 10 frames, frame
    // 4 has 16 / 9, so it lies 7/9 of the way from point 1 to point 2. The last frame falls
    // exactly on the last point, so points[e + 1] is not read beyond it.
    int32_t position = k * (n - 1);
    int32_t e = position / static_cast<int32_t>(f - 1);
    int32_t d = position % static_cast<int32_t>(f - 1);
    const HmmPoint& a = w->points[e];
    w->frame_first[k] = static_cast<int16_t>(e);
    if (d != 0) {
      const HmmPoint& b = w->points[e + 1];
      int32_t h = static_cast<int32_t>(f - 1);
      w->frames[k] = {static_cast<int16_t>(Interpolate(a.x, b.x, d, h)),
                      static_cast<int16_t>(Interpolate(a.y, b.y, d, h))};
      w->frame_second[k] = static_cast<int16_t>(e + 1);
    } else {
      w->frames[k] = a;
      w->frame_second[k] = static_cast<int16_t>(e);
    }
  }
  return true;
}

int64_t Square(int64_t v) {
  return v * v;
}

// Index of the codeword of `dims` int16 nearest to `v`; the first of equal ones.
int32_t NearestCodeword(const uint8_t* book, int32_t words, int32_t dims, const int64_t* v) {
  int32_t best = 0;
  int64_t best_distance = -1;
  for (int32_t i = 0; i < words; ++i) {
    int64_t distance = 0;
    for (int32_t d = 0; d < dims; ++d) distance += Square(v[d] - base::LoadLeI16(book + 2 * (i * dims + d)));
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

int32_t TurnCodeword(const HmmWorkspace& w, const HmmPoint& prev, const HmmPoint& cur, const HmmPoint& next) {
  const uint8_t* book = w.block + base::LoadLe32(w.block + kCodebooks) + kTurnCodebookOffset;
  int64_t weight = base::LoadLe32(w.block + kDirectionWeight);
  // e is the direction into cur in 256ths of a circle, f the turn from there towards the next
  // frame. Both are compared around the circle, so 250 and 4 are 10 apart; turn errors weigh 8,
  // direction errors the block's own weight.
  int32_t e = DirectionQuantizer(cur.x - prev.x, cur.y - prev.y, 256);
  int32_t f = CircularDiff(e, DirectionQuantizer(next.x - cur.x, next.y - cur.y, 256), 256);
  int32_t best = 0;
  int64_t best_distance = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(kTurnCodewords); ++i) {
    int32_t dir = base::LoadLeI16(book + 4 * i);
    int32_t turn = base::LoadLeI16(book + 4 * i + 2);
    int64_t distance =
        Square(8 * int64_t{CircularDistance(f, turn, 256)}) + Square(weight * CircularDistance(e, dir, 256));
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

struct LocalShape {
  int64_t ratio;
  int64_t height_share;
  int64_t straightness;
};

int64_t Clamp64(int64_t v, int64_t low, int64_t high) {
  return v < low ? low : (v > high ? high : v);
}

// Shape of frames c-3 .. c+3 with the scales of each component.
LocalShape LocalShapeFeatures(const HmmWorkspace& w, int32_t c, int64_t share_scale, int64_t ratio_scale,
                              int64_t straight_scale) {
  int32_t first = c - 3 < 0 ? 0 : c - 3;
  int32_t last = c + 3 > w.frame_count - 1 ? w.frame_count - 1 : c + 3;
  int32_t x0 = w.frames[first].x, x1 = x0, y0 = w.frames[first].y, y1 = y0;
  int64_t path = 0;
  for (int32_t k = first + 1; k <= last; ++k) {
    const HmmPoint& p = w.frames[k];
    x0 = RecogMin(x0, p.x);
    x1 = RecogMax(x1, p.x);
    y0 = RecogMin(y0, p.y);
    y1 = RecogMax(y1, p.y);
    path += RecogApproxLength(p.x - w.frames[k - 1].x, p.y - w.frames[k - 1].y);
  }
  int64_t width = x1 - x0;
  int64_t height = y1 - y0;
  int64_t a = width > height ? width : height;
  LocalShape shape{};
  if (a != 0) {
    // A path as long as the longer box side gives 32 - 3 = 29 at scale 1; a more winding one soon
    // reaches the top value 31.
    shape.ratio = Clamp64((32 * ratio_scale * path + a / 2) / a - 3, 0, 32 * ratio_scale - 1);
  }
  if (width + height != 0) {
    shape.height_share = (31 * share_scale * height + (width + height) / 2) / (width + height);
  }
  int32_t interior = last - first - 1;
  if (interior > 0) {
    int32_t unit = RecogMax(1, w.mean_frame_step / 8);
    const HmmPoint& p0 = w.frames[first];
    int32_t g = (w.frames[last].x - p0.x) / unit;
    int32_t h = (w.frames[last].y - p0.y) / unit;
    int64_t m = 0;
    for (int32_t k = first + 1; k < last; ++k) {
      int64_t value = (int64_t{h} * (w.frames[k].x - p0.x) + int64_t{g} * (w.frames[k].y - p0.y)) / unit;
      m += value < 0 ? -value : value;
    }
    int64_t chord = RecogApproxLength(h, g);
    if (chord == 0) {
      shape.straightness = m != 0 ? 31 * straight_scale : 0;
    } else {
      shape.straightness = Clamp64(straight_scale * m / (interior * chord), 0, 31 * straight_scale);
    }
  }
  return shape;
}

int32_t HeightSymbol(int32_t y) {
  int32_t magnitude = RecogAbs(y);
  int32_t i = 0;
  while (i < 7 && kHeightThresholds[i] <= magnitude) ++i;
  // The sign picks the half: 1500 passes two thresholds and gives 10, -1500 gives 5.
  return y >= 0 ? 8 + i : 7 - i;
}

void PutI16(uint8_t*& at, int32_t v) {
  base::StoreLe16(at, static_cast<uint16_t>(v));
  at += 2;
}

// Writes the selected features of frame c in the order of their selector bits, with the sizes
// HmmFeatureBytes counts; c needs a frame on each side.
void WriteObservation(HmmWorkspace* w, int32_t c, uint8_t* at) {
  const uint8_t* block = w->block;
  const HmmPoint& prev = w->frames[c - 1];
  const HmmPoint& cur = w->frames[c];
  const HmmPoint& next = w->frames[c + 1];
  int32_t dx = next.x - cur.x;
  int32_t dy = next.y - cur.y;
  const uint8_t* codebooks = w->raw ? nullptr : block + base::LoadLe32(block + kCodebooks);
  if (w->features & kHmmDirectionFeature) {
    int32_t angle = VectorAngle(dx, dy, block + kArctangent);
    if (w->raw) {
      base::StoreLe32(at, 0);
      PutI16(at, angle);
      at += 2;
    } else {
      *at++ = block[kAngleSymbols + angle];
    }
  }
  if (w->features & kHmmDisplacementFeature) {
    if (w->raw) {
      PutI16(at, dx);
      PutI16(at, dy);
    } else {
      int64_t v[2] = {dx, dy};
      *at++ = static_cast<uint8_t>(NearestCodeword(codebooks, kDisplacementCodewords, 2, v));
    }
  }
  if (w->features & kHmmTurnFeature) {
    if (w->raw) {
      int32_t before = DirectionQuantizer(cur.x - prev.x, cur.y - prev.y, 8);
      int32_t after = DirectionQuantizer(dx, dy, 8);
      *at++ = static_cast<uint8_t>(after);
      *at++ = static_cast<uint8_t>(CircularDiff(before, after, 28));
    } else {
      *at++ = static_cast<uint8_t>(TurnCodeword(*w, prev, cur, next));
    }
  }
  if (w->features & kHmmShapeFeature) {
    if (w->raw) {
      LocalShape s = LocalShapeFeatures(*w, c, 1, 1, 1);
      *at++ = static_cast<uint8_t>(s.ratio);
      *at++ = static_cast<uint8_t>(s.height_share);
      *at++ = static_cast<uint8_t>(s.straightness);
    } else {
      LocalShape s =
          LocalShapeFeatures(*w, c, base::LoadLe32(block + kHeightShareScale), base::LoadLe32(block + kRatioScale),
                             base::LoadLe32(block + kStraightnessScale));
      // The codeword components start with the height share, unlike the fields of LocalShape;
      // another order would compare the wrong values.
      int64_t v[3] = {s.height_share, s.ratio, s.straightness};
      *at++ = static_cast<uint8_t>(NearestCodeword(codebooks + kShapeCodebookOffset, kShapeCodewords, 3, v));
    }
  }
  if (w->features & kHmmHeightFeature) {
    if (w->raw) {
      PutI16(at, HeightSymbol(cur.y));
    } else {
      *at++ = static_cast<uint8_t>(HeightSymbol(cur.y));
    }
  }
  if (w->features & kHmmReservedFeature) {
    for (int i = 0; i < (w->raw ? 5 : 1); ++i) *at++ = 0;
  }
}

// A frame whose source points lie between the end of one stroke and the
// start of the next.
bool IsGapFrame(const HmmWorkspace& w, int32_t k) {
  int32_t e = w.frame_first[k];
  int32_t e2 = w.frame_second[k];
  for (int32_t s = 0; s + 1 < w.stroke_count; ++s) {
    int32_t end = w.stroke_last[s];
    int32_t start = w.stroke_first[s + 1];
    // A frame exactly on a point must lie strictly between the strokes; an interpolated one may
    // touch both bounds. With a stroke ending at point 10 and the next starting at 14, point 10
    // itself is no gap, but a frame between 10 and 11 is.
    if (e == e2 ? (end < e && e < start) : (end <= e && e2 <= start)) return true;
  }
  return false;
}

void MarkPenUp(HmmWorkspace* w) {
  // Raw observations of gap frames are removed, and only if the flags ask for it. In symbol mode
  // they stay, and their first byte becomes 28 to 35, so the number of observations does not
  // change.
  bool remove = w->raw;
  if (w->raw && (base::LoadLe32(w->block + kFlags) & kHmmRawPenUp) == 0) return;
  int32_t kept = 0;
  uint32_t step = w->observation_bytes;
  for (int32_t t = 0; t < w->observation_count; ++t) {
    int32_t c = t + 1;
    bool gap = IsGapFrame(*w, c);
    if (gap && !remove) {
      w->observations[t * step] = static_cast<uint8_t>(
          28 + DirectionQuantizer(w->frames[c + 1].x - w->frames[c].x, w->frames[c + 1].y - w->frames[c].y, 8));
    }
    if (gap && remove) continue;
    if (kept != t) RecogMove(w->observations + kept * step, w->observations + t * step, static_cast<int32_t>(step));
    ++kept;
  }
  w->observation_count = kept;
}

}  // namespace

void CopyStrokes(HmmWorkspace* w, const int16_t* trace, int32_t pairs) {
  StrokeCopier copier(w);
  int32_t i = 0;
  while (i < pairs && trace[2 * i] < 0 && trace[2 * i + 1] >= 0) ++i;
  for (; i < pairs; ++i) {
    int16_t x = trace[2 * i];
    int16_t y = trace[2 * i + 1];
    // Stops at the trace end and at the first point with a coordinate above 255; what was
    // collected before it is kept.
    if (y < 0 || x >= 256 || y >= 256) break;
    if (x < 0 ? !copier.Close() : !copier.Add(x, y)) return;
  }
  copier.Close();
}

void JoinStrokes(HmmWorkspace* w) {
  int32_t strokes = w->stroke_count;
  if (strokes < 2) return;
  int32_t longest = 0;
  for (int32_t s = 0; s < strokes; ++s) {
    for (int32_t i = w->stroke_first[s] + 1; i <= w->stroke_last[s]; ++i) {
      longest = RecogMax(longest, HmmRoot(w->points[i].x - w->points[i - 1].x, w->points[i].y - w->points[i - 1].y));
    }
  }
  // Gaps are cut into parts about as long as the longest step inside a stroke. With a longest step
  // of 6, step is 7, and a gap of 30 gets 30 / 7 + 1 = 5 parts, thus 4 new points.
  int32_t step = longest + 1;
  if (step < 4) step = 5;
  // Points each gap gets, then the strokes moved up from the back.
  int16_t inserted[kHmmMaxStrokes] = {};
  int32_t total = w->point_count;
  for (int32_t s = 0; s + 1 < strokes; ++s) {
    const HmmPoint& a = w->points[w->stroke_last[s]];
    const HmmPoint& b = w->points[w->stroke_first[s + 1]];
    // The second bound is the room left plus one, so the added points cannot overrun the buffer.
    int32_t h = RecogMin(HmmRoot(b.x - a.x, b.y - a.y) / step + 1, kHmmMaxPoints - total + 1);
    inserted[s] = static_cast<int16_t>(h > 1 ? h - 1 : 0);
    total += inserted[s];
  }
  int32_t shift = total - w->point_count;
  // Strokes move from the last to the first and each from its end, because the new place can
  // overlap points not yet moved. Each moves by the points inserted before it, which is why the
  // gap after it is first taken off the shift.
  for (int32_t s = strokes - 1; s >= 0; --s) {
    if (s < strokes - 1) shift -= inserted[s];
    if (shift == 0) break;
    for (int32_t i = w->stroke_last[s]; i >= w->stroke_first[s]; --i) w->points[i + shift] = w->points[i];
    w->stroke_first[s] = static_cast<int16_t>(w->stroke_first[s] + shift);
    w->stroke_last[s] = static_cast<int16_t>(w->stroke_last[s] + shift);
  }
  for (int32_t s = 0; s + 1 < strokes; ++s) {
    HmmPoint a = w->points[w->stroke_last[s]];
    HmmPoint b = w->points[w->stroke_first[s + 1]];
    int32_t h = inserted[s] + 1;
    for (int32_t k = 1; k < h; ++k) {
      w->points[w->stroke_last[s] + k] = {static_cast<int16_t>(Interpolate(a.x, b.x, k, h)),
                                          static_cast<int16_t>(Interpolate(a.y, b.y, k, h))};
    }
  }
  w->point_count = total;
}

void ExtractObservations(HmmWorkspace* w, const int16_t* trace, int32_t pairs) {
  w->observation_count = 0;
  w->frame_count = 0;
  w->largest_symbol = 0;
  w->raw = (base::LoadLe32(w->block + kFlags) & kHmmRawFeatures) != 0;
  CopyStrokes(w, trace, pairs);
  if (w->point_count == 0) return;
  JoinStrokes(w);
  Normalise(w);
  if (!MakeFrames(w)) return;
  // The first and last frames lack a neighbour and give no observation; with at least 10 frames,
  // at least 8 observations are written.
  w->observation_count = w->frame_count - 2;
  for (int32_t c = 1; c <= w->observation_count; ++c) {
    WriteObservation(w, c, w->observations + (c - 1) * w->observation_bytes);
  }
  MarkPenUp(w);
  for (int32_t t = 0; t < w->observation_count; ++t) {
    // Taken after MarkPenUp, so in symbol mode it covers the values 28 to 35 as well.
    w->largest_symbol = RecogMax(w->largest_symbol, w->observations[t * w->observation_bytes]);
  }
}

}  // namespace qz::recog
