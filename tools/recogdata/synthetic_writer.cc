/*
 * Turns a glyph into jittered pen strokes in pixels, by a table of distortion strengths for each
 * writer family. WriteGlyph first works on dense unit-box strokes: it reorders, reverses, distorts
 * and bends them, then merges near neighbours into joined strokes. One elastic field and one
 * affine and projective warp then move the whole glyph, and the result is sampled along its length
 * into integer pixels. ToStrokeTrace flattens those strokes with end marks. Every random choice
 * comes from the caller's generator, so adding, removing or reordering a draw changes all later
 * ones and with them the trace for a given seed.
 */
#include "tools/recogdata/synthetic_writer.h"

#include <algorithm>
#include <cmath>

namespace qz::recogdata {
namespace {

// RecipeOf fills this by position, so the order of the fields must match its lists. A zero
// strength or probability turns that distortion off.
struct Recipe {
  double rotation_deg, slant, aspect;             // global affine (standard deviations)
  double stroke_shift, stroke_scale, stroke_turn_deg, stroke_trim;
  double elastic;                                 // field amplitude in unit-box units
  bool gaussian_bumps;                            // else sinusoids
  double projective, bend;
  double join, curved_join, swap, reverse, drop;  // probabilities
  double jitter_px, step_px;
  bool speed_profile;
};

Recipe RecipeOf(WriterFamily family) {
  switch (family) {
    case WriterFamily::kTraining:
      return {5.0, 0.14, 0.12, 0.03, 0.1, 5.0, 0.08, 0.025, false, 0, 0, 0.12, 0, 0.04, 0.03, 0, 0.45, 3.0, false};
    case WriterFamily::kNeat:
      return {2.5, 0.07, 0.06, 0.012, 0.04, 2.0, 0.03, 0.012, true, 0, 0, 0, 0, 0, 0, 0, 0.3, 2.5, true};
    case WriterFamily::kWarped:
      return {6.0, 0.2, 0.15, 0.03, 0.1, 6.0, 0.1, 0.02, true, 0.12, 0.05, 0.3, 0.7, 0.08, 0.05, 0.08, 0.8, 3.5, true};
  }
  return {};
}

// Keeps the original points and divides each segment evenly into pieces no longer than `step`: a
// length of 0.025 at step 0.01 gives ceil(2.5) = 3 pieces. The stroke must not be empty.
Stroke Densify(const Stroke& s, double step) {
  Stroke out{s.front()};
  for (size_t i = 1; i < s.size(); ++i) {
    const Point a = s[i - 1], b = s[i];
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::hypot(b.x - a.x, b.y - a.y) / step)));
    for (int k = 1; k <= pieces; ++k) {
      const double t = static_cast<double>(k) / pieces;
      out.push_back({a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t});
    }
  }
  return out;
}

// The mean of the points, which lies near the middle of the ink only because Densify has spaced
// them almost evenly. An empty stroke would divide by zero.
Point Centre(const Stroke& s) {
  Point c;
  for (const Point& p : s) {
    c.x += p.x;
    c.y += p.y;
  }
  c.x /= static_cast<double>(s.size());
  c.y /= static_cast<double>(s.size());
  return c;
}

// Per-stroke shift, scale, turn about the stroke's centre, and trimmed or
// extended ends.
void DistortStroke(Stroke* s, const Recipe& r, Random& random) {
  const Point c = Centre(*s);
  const double scale = 1.0 + r.stroke_scale * random.Gaussian();
  const double turn = r.stroke_turn_deg * M_PI / 180 * random.Gaussian();
  const double dx = r.stroke_shift * random.Gaussian(), dy = r.stroke_shift * random.Gaussian();
  for (Point& p : *s) {
    const double x = (p.x - c.x) * scale, y = (p.y - c.y) * scale;
    p = {c.x + x * std::cos(turn) - y * std::sin(turn) + dx, c.y + x * std::sin(turn) + y * std::cos(turn) + dy};
  }
  const size_t n = s->size();
  // Each end loses at most a quarter of the points, so at least half remain. With 80 points, trim
  // 0.08 and a draw of 1, the cut is 6.4, truncated to 6, under the cap of 20.
  if (n >= 6 && r.stroke_trim > 0) {
    const auto cut = [&] { return static_cast<size_t>(std::max(0.0, std::abs(random.Gaussian()) * r.stroke_trim * n)); };
    const size_t head = std::min(cut(), n / 4), tail = std::min(cut(), n / 4);
    s->erase(s->end() - static_cast<long>(tail), s->end());
    s->erase(s->begin(), s->begin() + static_cast<long>(head));
  }
}

// A smooth displacement field: three random sinusoids per axis, or six
// Gaussian bumps.
class ElasticField {
 public:
  ElasticField(const Recipe& r, Random& random) : bumps_(r.gaussian_bumps) {
    // All six terms are drawn even though the sinusoids use three, so both kinds of field consume
    // the same draws. The braces fix the order of evaluation from left to right, which repeatable
    // traces rely on.
    for (int i = 0; i < 6; ++i) {
      terms_[i] = {random.Uniform(0.5, 2.0), random.Uniform(0, 2 * M_PI), random.Uniform(0, 1),
                   random.Uniform(0, 1), r.elastic * random.Gaussian(), r.elastic * random.Gaussian()};
    }
  }
  Point Apply(Point p) const {
    Point q = p;
    for (int i = 0; i < (bumps_ ? 6 : 3); ++i) {
      const Term& t = terms_[i];
      if (bumps_) {
        // The weight is 1 at the bump's centre and falls to exp(-0.5), about 0.61, at a distance
        // of 0.2. It is taken at p and not at the moving q, so the order of the terms has no
        // influence.
        const double w = std::exp(-((p.x - t.cx) * (p.x - t.cx) + (p.y - t.cy) * (p.y - t.cy)) / 0.08);
        q.x += 2 * t.ax * w;
        q.y += 2 * t.ay * w;
      } else {
        // The x shift depends on y and the y shift on x, so straight lines become waves instead of
        // merely being stretched along themselves.
        q.x += t.ax * std::sin(2 * M_PI * t.freq * p.y + t.phase);
        q.y += t.ay * std::sin(2 * M_PI * t.freq * p.x + t.phase);
      }
    }
    return q;
  }

 private:
  struct Term {
    double freq, phase, cx, cy, ax, ay;
  };
  bool bumps_;
  Term terms_[6];
};

// A link from one stroke's end to the next stroke's start, straight or
// bowed, as a pen that does not lift draws it.
Stroke Link(Point a, Point b, bool curved, Random& random) {
  Stroke link;
  // The normal below is as long as the gap, so the bow is a fraction of it: 0.25 over a gap of 0.4
  // pushes the middle out by 0.1.
  const double bow = curved ? random.Uniform(-0.25, 0.25) : 0.0;
  const double nx = -(b.y - a.y), ny = b.x - a.x;
  // Only the seven inner points are made, since the two strokes already hold the ends.
  for (int k = 1; k < 8; ++k) {
    const double t = k / 8.0, lift = bow * 4 * t * (1 - t);
    link.push_back({a.x + (b.x - a.x) * t + nx * lift, a.y + (b.y - a.y) * t + ny * lift});
  }
  return link;
}

}  // namespace

std::vector<PixelStroke> WriteGlyph(const Glyph& glyph, WriterFamily family, double size, double left, double top,
                                    Random& random) {
  const Recipe r = RecipeOf(family);
  std::vector<Stroke> strokes;
  // The bend and the warps move points only, so a straight two-point stroke needs many points in
  // between to come out curved.
  for (const Stroke& s : glyph.strokes) strokes.push_back(Densify(s, 0.01));

  // A swapped stroke is considered again at the next position, so with both swaps taken A B C
  // becomes B C A.
  for (size_t i = 0; i + 1 < strokes.size(); ++i) {
    if (random.Uniform() < r.swap) std::swap(strokes[i], strokes[i + 1]);
  }
  for (Stroke& s : strokes) {
    if (random.Uniform() < r.reverse) std::reverse(s.begin(), s.end());
    DistortStroke(&s, r, random);
    if (r.bend > 0) {
      const double bend = r.bend * random.Gaussian();
      const Point a = s.front(), b = s.back();
      // The floor avoids a division by zero when a stroke ends where it began; the offsets are
      // then zero and the stroke stays unbent.
      const double len = std::max(1e-6, std::hypot(b.x - a.x, b.y - a.y));
      for (size_t k = 0; k < s.size(); ++k) {
        const double t = static_cast<double>(k) / static_cast<double>(std::max<size_t>(1, s.size() - 1));
        s[k].x += -(b.y - a.y) / len * bend * 4 * t * (1 - t);
        s[k].y += (b.x - a.x) / len * bend * 4 * t * (1 - t);
      }
    }
  }
  // Trimming leaves at least three points, so this removes just the strokes that came in as a
  // single point.
  strokes.erase(std::remove_if(strokes.begin(), strokes.end(), [](const Stroke& s) { return s.size() < 2; }),
                strokes.end());

  // Cursive joins: a pen-up link drawn as ink merges two strokes.
  std::vector<Stroke> joined;
  for (Stroke& s : strokes) {
    if (!joined.empty()) {
      const Point a = joined.back().back(), b = s.front();
      // The gap is measured after the distortions, from the end of the stroke merged so far, so
      // several strokes can chain into one. The join is drawn only when the gap is short enough.
      if (std::hypot(b.x - a.x, b.y - a.y) < 0.45 && random.Uniform() < r.join) {
        Stroke link = Link(a, b, random.Uniform() < r.curved_join, random);
        joined.back().insert(joined.back().end(), link.begin(), link.end());
        joined.back().insert(joined.back().end(), s.begin(), s.end());
        continue;
      }
    }
    joined.push_back(std::move(s));
  }

  // Global transforms: elastic field, affine about the centre, projective.
  const ElasticField field(r, random);
  const double rot = r.rotation_deg * M_PI / 180 * random.Gaussian();
  const double slant = r.slant * random.Gaussian();
  // The exponential keeps the factor positive, and multiplying x while dividing y keeps the area:
  // 0.12 gives about 1.13 wide and 0.89 high.
  const double aspect = std::exp(r.aspect * random.Gaussian());
  const double px = r.projective * random.Gaussian(), py = r.projective * random.Gaussian();
  for (Stroke& s : joined) {
    for (Point& p : s) {
      Point q = field.Apply(p);
      double x = (q.x - 0.5) * aspect, y = (q.y - 0.5) / aspect;
      x += slant * -y;
      const double rx = x * std::cos(rot) - y * std::sin(rot), ry = x * std::sin(rot) + y * std::cos(rot);
      const double w = 1.0 + px * rx + py * ry;
      p = {rx / w + 0.5, ry / w + 0.5};
    }
  }

  // Tablet sampling: points a few pixels apart (closer where a pen slows at
  // the ends of a stroke), rounded to pixels with jitter.
  std::vector<PixelStroke> out;
  for (const Stroke& s : joined) {
    double length = 0;
    for (size_t k = 1; k < s.size(); ++k) length += std::hypot(s[k].x - s[k - 1].x, s[k].y - s[k - 1].y);
    length *= size;
    PixelStroke ps;
    // Both are pixel distances from the stroke's start: `travelled` up to the current segment,
    // `next` to the coming sample. They carry over between segments, so the spacing does not
    // depend on how densely the stroke was divided.
    double travelled = 0, next = 0;
    const double step = r.step_px * random.Uniform(0.7, 1.3);
    auto emit = [&](Point p) {
      const int16_t x = static_cast<int16_t>(std::lround(left + p.x * size + r.jitter_px * random.Gaussian()));
      const int16_t y = static_cast<int16_t>(std::lround(top + p.y * size + r.jitter_px * random.Gaussian()));
      // Negative coordinates must not reach the trace, where -1 in x marks the end of a stroke.
      if (x < 0 || y < 0) return;
      if (ps.empty() || ps.back().x != x || ps.back().y != y) ps.push_back({x, y});
    };
    emit(s.front());
    for (size_t k = 1; k < s.size(); ++k) {
      const double seg = std::hypot(s[k].x - s[k - 1].x, s[k].y - s[k - 1].y) * size;
      while (next <= travelled + seg && seg > 0) {
        const double t = (next - travelled) / seg;
        const Point p{s[k - 1].x + (s[k].x - s[k - 1].x) * t, s[k - 1].y + (s[k].y - s[k - 1].y) * t};
        if (!(r.drop > 0 && random.Uniform() < r.drop)) emit(p);
        double speed = 1.0;
        if (r.speed_profile && length > 0) speed = 0.35 + 0.65 * std::sin(M_PI * std::clamp(next / length, 0.0, 1.0));
        // The speed runs from 0.35 at the ends to 1 in the middle, so a step of 2.5 shrinks to
        // 0.875 there. The floor of 0.8 pixels keeps the loop advancing.
        next += std::max(0.8, step * speed);
      }
      travelled += seg;
    }
    emit(s.back());
    if (!ps.empty()) out.push_back(std::move(ps));
  }
  return out;
}

// The last stroke's separator is turned into the end mark, so one stroke (3,4) (5,6) gives 3, 4,
// 5, 6, -1, -1. No strokes at all give just the end mark.
std::vector<int16_t> ToStrokeTrace(const std::vector<PixelStroke>& strokes) {
  std::vector<int16_t> trace;
  for (const PixelStroke& s : strokes) {
    for (const PixelPoint& p : s) {
      trace.push_back(p.x);
      trace.push_back(p.y);
    }
    trace.push_back(-1);
    trace.push_back(0);
  }
  if (trace.empty()) {
    trace = {-1, -1};
  } else {
    trace.back() = -1;
  }
  return trace;
}

}  // namespace qz::recogdata
