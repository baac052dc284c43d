/*
 * Finds where the ridge flow turns round a point and refines such places from blocks to pixels.
 * BlockSingularPoints measures the turn with PoincareIndex on two rings of blocks.
 * RefineSingularPoints then takes that list, merges touching blocks with NearSingularPoint, climbs
 * to the pixel of largest OrientationDeviation and asks SingularDirection for a direction.
 * Orientation codes span half a turn in 120 units, directions a full turn in 240, so a direction
 * and its opposite share one code.
 */
#include "fpscan/algo/singular_points.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "fpscan/algo/fixed_point.h"
#include "fpscan/algo/orientation_estimate.h"

namespace qz::fpalgo {
namespace {

struct Offset {
  int32_t row, col;
};

// Clockwise from the upper left, and the 5 x 5 border without its corners
// clockwise from the top.
constexpr std::array<Offset, 8> kRing8 = {{{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}}};
constexpr std::array<Offset, 12> kRing12 = {
    {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2}, {1, 2}, {2, 1}, {2, 0}, {2, -1}, {1, -2}, {0, -2}, {-1, -2}}};

// Counted in blocks, while the two reaches below are in pixels. Squared distances below 4 admit
// the eight surrounding blocks but not one two columns away.
constexpr int32_t kClusterReach = 2;
constexpr int32_t kSearchReach = 16;
constexpr int32_t kDirectionRadius = 40;

// The mask drops the background bit, so a background pixel still yields its orientation.
int32_t Code(const Image2D& orientation, int32_t y, int32_t x) { return orientation[y][x] & 0x7F; }

// Codes wrap at 120: 5 and 115 differ by 110 one way and by 10 the other, so the result is 10.
int32_t CodeDistance(int32_t a, int32_t b) {
  const int32_t d = std::abs(a - b);
  return std::min(d, 120 - d);
}

bool InImage(const Image2D& image, int32_t y, int32_t x) {
  return x >= 0 && y >= 0 && x < image.width() && y < image.height();
}

// The mean code distance to `m` along the path from (sx, sy) to (x, y), the
// end excluded: one step per pixel along the longer axis while an accumulator
// carries the other coordinate.
int32_t PathDeviation(const Image2D& orientation, int32_t x, int32_t y, int32_t sx, int32_t sy, int32_t m) {
  const int32_t dx = x - sx, dy = y - sy;
  const bool along_x = std::abs(dx) > std::abs(dy);
  const int32_t steps = along_x ? std::abs(dx) : std::abs(dy);
  // The slope is in hundredths of a pixel per step. At slope 40 the accumulator runs 40, 80 (less
  // 100 is -20, minor moves), 20, 60 (-40, minor moves), 0: two sideways moves in five steps. The
  // start must differ from the end, or this divides by zero; the ring in SingularDirection ensures
  // that.
  const int32_t slope = along_x ? dy * 100 / std::abs(dx) : dx * 100 / std::abs(dy);
  const int32_t step = (along_x ? dx : dy) > 0 ? 1 : -1;
  int32_t major = along_x ? sx : sy, minor = along_x ? sy : sx;
  int32_t accumulator = 0, sum = 0, count = 0;
  for (int32_t n = 0; n < steps; ++n) {
    const int32_t px = along_x ? major : minor, py = along_x ? minor : major;
    if (InImage(orientation, py, px)) {
      sum += CodeDistance(Code(orientation, py, px), m);
      ++count;
    }
    major += step;
    accumulator += slope;
    if (accumulator >= 50) {
      accumulator -= 100;
      ++minor;
    }
    if (accumulator <= -50) {
      accumulator += 100;
      --minor;
    }
  }
  // With no pixel inside the image the path gets 60, the largest distance two codes can have.
  return count == 0 ? 60 : sum / count;
}

// The running maximum of a pixel search. Starting at -1 lets a deviation of 0 win, so a value
// still negative means that no offered pixel lay inside the image.
struct Best {
  int32_t value = -1;
  int32_t x = 0, y = 0;

  void Offer(const Image2D& orientation, int32_t py, int32_t px) {
    if (!InImage(orientation, py, px)) return;
    const int32_t v = OrientationDeviation(orientation, py, px);
    // The strict comparison keeps the pixel offered first on a tie, so the scan order decides.
    if (v > value) *this = {v, px, py};
  }
};

}  // namespace

bool NearSingularPoint(const SingularPointList& list, int32_t y, int32_t x, int32_t r) {
  const int64_t limit = int64_t{r} * r;
  const int32_t count = std::clamp(list.count, 0, kMaxSingularPoints);
  for (int32_t i = 0; i < count; ++i) {
    const int64_t dx = int64_t{list.points[i].x} - x, dy = int64_t{list.points[i].y} - y;
    if (dx * dx + dy * dy < limit) return true;
  }
  return false;
}

void MarkNearSingularPoints(const SingularPointList& list, int32_t y, int32_t r, std::span<uint8_t> near) {
  std::fill(near.begin(), near.end(), 0);
  const int64_t limit = int64_t{r} * r;
  const int64_t columns = static_cast<int64_t>(near.size());
  for (int32_t i = 0; i < std::clamp(list.count, 0, kMaxSingularPoints); ++i) {
    const int64_t dy = int64_t{list.points[i].y} - y;
    if (dy * dy >= limit) continue;
    // The largest |dx| with dx^2 + dy^2 < r^2.
    const int64_t room = limit - dy * dy - 1;
    // For r = 5 and dy = 3 the room is 25 - 9 - 1 = 15 and the reach 3, since 9 fits and 16 does
    // not. The two loops correct a floating-point root that lands one off, which keeps this in
    // step with NearSingularPoint.
    auto reach = static_cast<int64_t>(std::sqrt(static_cast<double>(room)));
    while (reach * reach > room) --reach;
    while ((reach + 1) * (reach + 1) <= room) ++reach;
    const int64_t from = std::max<int64_t>(list.points[i].x - reach, 0);
    const int64_t to = std::min<int64_t>(list.points[i].x + reach + 1, columns);
    if (from < to) std::fill(near.begin() + from, near.begin() + to, 1);
  }
}

// Starting from the last value closes the ring. For codes 0, 30, 60, 90 the previous value is 90;
// 0 is 90 away but 120 only 30, so 120 is taken, then 150, 180 and 210. Four steps of 30 sum to
// 120, index 1; the same ring read backwards gives -1.
int32_t PoincareIndex(std::span<const uint8_t> ring) {
  if (ring.empty()) return 0;
  int32_t previous = ring.back(), sum = 0;
  for (uint8_t value : ring) {
    int32_t c = value;
    int32_t a = std::abs(previous - c);
    if (a > 120) a = 240 - a;
    int32_t d = std::abs(previous - (c + 120));
    if (d > 120) d = 240 - d;
    // Equal distances mean a jump of a quarter turn, whose sense cannot be told.
    if (a == d) return 0;
    if (d < a) c += 120;
    int32_t step = c - previous;
    if (step > 120) step -= 240;
    if (step < -120) step += 240;
    sum += step;
    previous = c;
  }
  return sum / 120;
}

SingularPointList BlockSingularPoints(const BlockField& field) {
  SingularPointList list;
  if (field.rows < 5 || field.cols < 5) return list;
  // The outer ring reaches two blocks out, so these bounds keep each index inside the field.
  for (int32_t i = 2; i <= field.rows - 3; ++i) {
    for (int32_t j = 2; j <= field.cols - 3; ++j) {
      std::array<uint8_t, 8> ring8;
      std::array<uint8_t, 12> ring12;
      bool background = false;
      for (size_t k = 0; k < ring8.size(); ++k) {
        ring8[k] = field.code[field.Index(i + kRing8[k].row, j + kRing8[k].col)];
        background |= ring8[k] == kBlockBackground;
      }
      for (size_t k = 0; k < ring12.size(); ++k) {
        ring12[k] = field.code[field.Index(i + kRing12[k].row, j + kRing12[k].col)];
        background |= ring12[k] == kBlockBackground;
      }
      if (background) continue;
      const int32_t p8 = PoincareIndex(ring8), p12 = PoincareIndex(ring12);
      // The rings must agree in sign: 0 and 1, or 1 and -1, are dropped, while 2 and 1 pass and
      // the outer ring's value becomes the kind.
      if (p8 != p12 && p8 * p12 <= 0) continue;
      if (p12 == 0) continue;
      list.points[list.count++] = {j, i, -1, p12};
      if (list.count == kMaxSingularPoints) return list;
    }
  }
  return list;
}

int32_t OrientationDeviation(const Image2D& orientation, int32_t y, int32_t x) {
  const int32_t c = Code(orientation, y, x);
  // The centre has to be defined because every difference is taken against it; it adds 0 to its
  // own sum.
  if (c == kOrientationUndefined) return 0;
  int32_t sum = 0;
  for (int32_t yy = std::max(y - 2, 0); yy <= std::min(y + 2, orientation.height() - 1); ++yy) {
    for (int32_t xx = std::max(x - 2, 0); xx <= std::min(x + 2, orientation.width() - 1); ++xx) {
      const int32_t b = Code(orientation, yy, xx);
      if (b != kOrientationUndefined) sum += CodeDistance(b, c);
    }
  }
  return sum;
}

int32_t SingularDirection(const Image2D& orientation, int32_t y, int32_t x) {
  constexpr int32_t kRingSquare = kDirectionRadius * kDirectionRadius;
  // Path means are at most 60, so the first ring point always replaces this start value; later
  // ones must be strictly better.
  int32_t best = 120, result = 0;
  for (int32_t sy = y - kDirectionRadius; sy <= y + kDirectionRadius; ++sy) {
    for (int32_t sx = x - kDirectionRadius; sx <= x + kDirectionRadius; ++sx) {
      const int32_t dx = x - sx, dy = y - sy;
      // Squared distances from 1561 to 1639 pass, that is radii of about 39.5 to 40.5: a ring
      // roughly one pixel thick.
      if (std::abs(dx * dx + dy * dy - kRingSquare) >= 40) continue;
      const int32_t l = DirectionTo(x, y, sx, sy);
      const int32_t t = PathDeviation(orientation, x, y, sx, sy, l >= 120 ? l - 120 : l);
      if (t < best) {
        best = t;
        result = l;
      }
    }
  }
  return result;
}

SingularPointList RefineSingularPoints(const Image2D& orientation, const SingularPointList& blocks) {
  SingularPointList refined;
  const int32_t count = std::clamp(blocks.count, 0, kMaxSingularPoints);
  std::array<bool, kMaxSingularPoints> grouped{};
  for (int32_t first = 0; first < count; ++first) {
    if (grouped[first]) continue;
    SingularPointList cluster;
    cluster.points[cluster.count++] = blocks.points[first];
    grouped[first] = true;
    // Passes repeat until one adds nothing, because a late member can bring an earlier block
    // within reach. With (x, y) blocks (5,4), (3,5), (4,5) the second is too far at first, joins
    // through the third and needs a second pass.
    for (bool added = true; added;) {
      added = false;
      for (int32_t i = first + 1; i < count; ++i) {
        if (grouped[i] || !NearSingularPoint(cluster, blocks.points[i].y, blocks.points[i].x, kClusterReach)) continue;
        cluster.points[cluster.count++] = blocks.points[i];
        grouped[i] = true;
        added = true;
      }
    }
    const int32_t kind = cluster.points[0].kind;
    // The members of a mixed group stay marked as grouped, so none of them starts a group of its
    // own later.
    if (!std::all_of(cluster.points, cluster.points + cluster.count, [&](const SingularPoint& p) { return p.kind == kind; })) {
      continue;
    }

    Best best;
    for (int32_t m = 0; m < cluster.count; ++m) {
      const int64_t top = int64_t{cluster.points[m].y} * kBlockSide, left = int64_t{cluster.points[m].x} * kBlockSide;
      for (int64_t py = std::max<int64_t>(top, 0); py < std::min<int64_t>(top + kBlockSide, orientation.height()); ++py) {
        for (int64_t px = std::max<int64_t>(left, 0); px < std::min<int64_t>(left + kBlockSide, orientation.width()); ++px) {
          best.Offer(orientation, static_cast<int32_t>(py), static_cast<int32_t>(px));
        }
      }
    }
    if (best.value < 0) continue;
    // The centre is copied because best moves during the search; looping round best itself would
    // let the window drift.
    const int32_t cx = best.x, cy = best.y;
    for (int32_t py = cy - kSearchReach; py <= cy + kSearchReach; ++py) {
      for (int32_t px = cx - kSearchReach; px <= cx + kSearchReach; ++px) best.Offer(orientation, py, px);
    }
    // Each group uses up at least one input block, so the output cannot outgrow its array.
    refined.points[refined.count++] = {best.x, best.y, SingularDirection(orientation, best.y, best.x), kind};
  }
  return refined;
}

}  // namespace qz::fpalgo
