/*
 * Mends a ridge skeleton in place, in two independent passes. RepairRidgeBreaks traces back from
 * each ridge end and lets FindJoin look for an end facing it across a gap. CleanBifurcations
 * follows the three branches of each bifurcation with TraceBranches and removes small loops,
 * triangles, bridges and short fusions. Tracing erases pixels as it goes, so each path must put
 * back what it does not mean to remove. Both passes edit while they scan, so later pixels see
 * earlier changes.
 */
#include "fpscan/algo/skeleton_repair.h"

#include <algorithm>
#include <vector>

#include "fpscan/algo/fixed_point.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kBreakTraceSteps = 10;
constexpr int32_t kBreakTraceMinSteps = 4;
constexpr int32_t kBreakSearch = 15;
// In units of 240 to a turn, where exact opposites differ by 120.
constexpr int32_t kFacingDifference = 110;
constexpr int32_t kBranchMargin = 2;
constexpr int32_t kCleanMargin = 21;

bool Foreground(const Image2D& orientation, int32_t y, int32_t x) {
  return (orientation[y][x] & kBackgroundBit) == 0;
}

// A negative `to` means up to the last point; otherwise the range is half open and cut to the
// branch.
std::vector<PixelPoint> Points(const Branch& branch, int32_t from = 0, int32_t to = -1) {
  const int32_t end = to < 0 ? branch.count : std::min(to, branch.count);
  std::vector<PixelPoint> points;
  for (int32_t i = std::max(from, 0); i < end; ++i) points.push_back(branch.points[static_cast<size_t>(i)]);
  return points;
}

void SetBranch(Image2D& image, const Branch& branch, uint8_t value) {
  SetPixels(image, Points(branch), value);
}

// Joins the end at `end` to a facing end; its trace of at least four steps is
// `trace` (erased). Returns the points of the joining line, C excluded.
std::vector<PixelPoint> FindJoin(Image2D& skeleton, PixelPoint end, const RidgeTrace& trace) {
  const int32_t w = skeleton.width(), h = skeleton.height();
  // e points from the end back along its own ridge. The caller has that ridge erased, so it cannot
  // block the lines tried below.
  const int32_t e = DirectionTo(end.x, end.y, trace.end.x, trace.end.y);
  for (int32_t cy = std::max(end.y - kBreakSearch, 1); cy <= std::min(end.y + kBreakSearch, h - 2); ++cy) {
    for (int32_t cx = std::max(end.x - kBreakSearch, 1); cx <= std::min(end.x + kBreakSearch, w - 2); ++cx) {
      // The window includes the end itself, which LineBlocked rejects by answering true for equal
      // points.
      if (CrossingNumber(skeleton, cy, cx) != 1 || LineBlocked(end.x, end.y, cx, cy, skeleton)) continue;
      const int32_t m = DirectionTo(end.x, end.y, cx, cy);
      // The gap must lie ahead of the ridge: if the ridge runs back west, the other end has to be
      // roughly east.
      if (DirectionDifference(m, e) < kFacingDifference) continue;
      const RidgeTrace other = TraceRidge(skeleton, {cx, cy}, kBreakTraceSteps, 1);
      // The candidate's ridge is redrawn before any test can leave this round.
      SetPixels(skeleton, other.erased, 0);
      if (other.steps() < kBreakTraceMinSteps) continue;
      const int32_t u = DirectionTo(cx, cy, other.end.x, other.end.y);
      // m + 120 looks back from the candidate to the end, so its ridge must run on away from the
      // gap.
      if (DirectionDifference(u, ModDirection(m + 120)) < kFacingDifference) continue;
      std::vector<PixelPoint> line;
      WalkLine(end.x, end.y, cx, cy, [&](int32_t x, int32_t y) {
        line.push_back({x, y});
        return true;
      });
      // The first match in scan order wins, not the nearest one.
      return line;
    }
  }
  return {};
}

}  // namespace

bool RepairRidgeBreaks(Image2D& skeleton, const Image2D& orientation) {
  if (!skeleton.SameSize(orientation)) return false;
  const int32_t w = skeleton.width(), h = skeleton.height();
  for (int32_t y = 1; y < h - 1; ++y) {
    for (int32_t x = 1; x < w - 1; ++x) {
      if (!Foreground(orientation, y, x) || CrossingNumber(skeleton, y, x) != 1) continue;
      const RidgeTrace trace = TraceRidge(skeleton, {x, y}, kBreakTraceSteps, 1);
      // The search has to run while the trace is still erased; the next line redraws the trace
      // whether or not a join was found.
      if (trace.steps() >= kBreakTraceMinSteps) SetPixels(skeleton, FindJoin(skeleton, {x, y}, trace), 0);
      SetPixels(skeleton, trace.erased, 0);
    }
  }
  return true;
}

// Walks up to three branches from (x, y), each starting at the origin, which is therefore point 0
// of every branch. Erased pixels stay white between branches, so each walk is led into a neighbour
// the earlier ones left. With `keep` the branches end up black again; without it they are left
// white, end pixels included, and the caller must restore them.
BranchTrace TraceBranches(Image2D& skeleton, int32_t x, int32_t y, bool keep) {
  const int32_t w = skeleton.width(), h = skeleton.height();
  BranchTrace result;
  result.origin = {x, y};
  const PixelPoint origin{x, y};
  // The direct neighbours of the bifurcation: north, east, south, west.
  const PixelPoint sides[4] = {{x, y - 1}, {x + 1, y}, {x, y + 1}, {x - 1, y}};
  const auto black = [&](PixelPoint p) {
    return p.x >= 0 && p.y >= 0 && p.x < w && p.y < h && skeleton[p.y][p.x] == 0;
  };
  bool exhausted = false;
  for (int32_t k = 0; k < 3 && !exhausted; ++k) {
    Branch& branch = result.branches[static_cast<size_t>(k)];
    PixelPoint current = origin;
    std::vector<std::pair<PixelPoint, uint8_t>> saved;
    bool ended = false;
    for (int32_t s = 0; s < kBranchMaxPoints && !ended; ++s) {
      if (current.x < kBranchMargin || current.x > w - 1 - kBranchMargin || current.y < kBranchMargin ||
          current.y > h - 1 - kBranchMargin) {
        ended = true;
        break;
      }
      // This count ignores the pixel's own colour, which matters because the origin is already
      // white from the second branch on.
      const int32_t n = NeighbourTransitions(skeleton, current.y, current.x);
      // No black neighbour is left at the origin, so there are no further branches and this one is
      // not counted in `traced`.
      if (n == 0 && s == 0) {
        exhausted = true;
        break;
      }
      branch.points[static_cast<size_t>(branch.count++)] = current;
      bool met_earlier = false;
      for (int32_t j = 0; j < k && !met_earlier; ++j) {
        const Branch& earlier = result.branches[static_cast<size_t>(j)];
        // Points 0 and 1 are skipped, as the branches share the origin and lie close together
        // beside it. An earlier branch that stopped at a ridge left its last pixel black, and that
        // is how a later one can arrive there.
        for (int32_t i = 2; i < earlier.count; ++i) met_earlier |= earlier.points[static_cast<size_t>(i)] == current;
      }
      if (met_earlier) {
        skeleton[current.y][current.x] = 255;
        branch.status = kBranchMetRidge;
        ended = true;
        break;
      }
      // The first two pixels are exempt because the other branches still touch them and would
      // distort the count.
      if (s >= 2 && n != 1) {
        // The pixel just left is white, so 0 means nothing lies ahead, and 2 means that the branch
        // ran into a ridge going on both ways.
        branch.status = n == 0 ? kBranchFreeEnd : n == 2 ? kBranchMetRidge : kBranchJunction;
        ended = true;
        break;
      }
      const bool sides_joined =
          s == 0 && ((black(sides[0]) && black(sides[1])) || (black(sides[1]) && black(sides[2])) ||
                     (black(sides[2]) && black(sides[3])) || (black(sides[3]) && black(sides[0])));
      skeleton[current.y][current.x] = 255;
      const PixelPoint from = current;
      if (const std::optional<PixelPoint> next = NextRidgePixel(skeleton, current)) current = *next;
      // When two direct neighbours at a right angle are both black, the walk could slip from one
      // branch into the other. After a move north or south the east and west pixels are blanked,
      // and the other way round.
      if (sides_joined) {
        const bool kept_column = current.x == from.x, kept_row = current.y == from.y;
        for (int32_t i = 0; i < 4; ++i) {
          const bool across = i % 2 == 1;  // east and west
          if ((kept_column && across) || (kept_row && !across)) {
            const PixelPoint p = sides[i];
            if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) continue;
            saved.push_back({p, skeleton[p.y][p.x]});
            skeleton[p.y][p.x] = 255;
          }
        }
      }
      // By now the second move has been chosen, so the blanked pixels can return for the later
      // branches.
      if (s == 1) {
        for (const auto& [p, value] : saved) skeleton[p.y][p.x] = value;
        saved.clear();
      }
    }
    // Covers a walk that stopped before its second move, which would otherwise leave the blanked
    // pixels white.
    for (const auto& [p, value] : saved) skeleton[p.y][p.x] = value;
    if (exhausted) break;
    if (!ended) branch.status = kBranchFull;
    result.traced = k + 1;
  }
  for (int32_t k = 0; k < result.traced; ++k) {
    Branch& branch = result.branches[static_cast<size_t>(k)];
    // The walk leaves some end pixels black and others white; this gives the whole branch one
    // colour.
    SetBranch(skeleton, branch, keep ? 0 : 255);
    if (branch.count > 0) branch.direction = DirectionTo(x, y, branch.last().x, branch.last().y);
  }
  if (result.traced == 3) {
    result.d01 = DirectionDifference(result.branches[0].direction, result.branches[1].direction);
    result.d12 = DirectionDifference(result.branches[1].direction, result.branches[2].direction);
    result.d02 = DirectionDifference(result.branches[0].direction, result.branches[2].direction);
  }
  return result;
}

// Sorts a bifurcation by the largest angle between its branches and the two others. Angles 118,
// 60, 58 form a T and give 1; 118, 80, 38 give 2; an even star of 80, 80, 80 gives -1. The T also
// meets the second test, so it must be checked first.
int32_t ClassifyBranchAngles(const BranchTrace& trace) {
  int32_t largest = trace.d01, other_a = trace.d12, other_b = trace.d02;
  if (trace.d12 > largest) {
    largest = trace.d12;
    other_a = trace.d01;
    other_b = trace.d02;
  }
  if (trace.d02 > largest) {
    largest = trace.d02;
    other_a = trace.d01;
    other_b = trace.d12;
  }
  const auto within = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
  if (largest > 110 && within(other_a, 51, 69) && within(other_b, 51, 69)) return 1;
  if (largest <= 93) return -1;
  if (within(other_a, 31, 92) && within(other_b, 31, 92)) return 2;
  return -1;
}

void CleanBifurcation(Image2D& skeleton, int32_t x, int32_t y) {
  // The same margin as in TraceBranches, so every traced branch holds at least the origin and
  // last() has a point to return.
  if (x < kBranchMargin || y < kBranchMargin || x > skeleton.width() - 1 - kBranchMargin ||
      y > skeleton.height() - 1 - kBranchMargin || CrossingNumber(skeleton, y, x) != 3) {
    return;
  }
  const BranchTrace r1 = TraceBranches(skeleton, x, y, false);
  const auto restore_all = [&] {
    for (int32_t k = 0; k < r1.traced; ++k) SetBranch(skeleton, r1.branches[static_cast<size_t>(k)], 0);
  };
  if (r1.traced < 3) {
    restore_all();
    return;
  }
  const auto& b = r1.branches;
  // Unless some branch runs into another ridge there is no loop or bridge here, and the skeleton
  // is put back as it was.
  if (std::none_of(b.begin(), b.end(), [](const Branch& br) { return br.status == kBranchMetRidge; })) {
    restore_all();
    return;
  }
  // A small loop: two branches end at one pixel.
  int32_t loop_a = -1, loop_b = -1;
  for (auto [i, j] : {std::pair{0, 1}, std::pair{1, 2}, std::pair{2, 0}}) {
    if (b[static_cast<size_t>(i)].last() == b[static_cast<size_t>(j)].last()) {
      loop_a = i;
      loop_b = j;
    }
  }
  if (loop_a >= 0) {
    // The longer side of the loop stays erased, the first of the pair on a tie: with 6 and 9
    // points the one of 9 goes. Redrawing the other two branches also brings back the shared end
    // pixels.
    const int32_t erased =
        b[static_cast<size_t>(loop_b)].count > b[static_cast<size_t>(loop_a)].count ? loop_b : loop_a;
    for (int32_t k = 0; k < 3; ++k) {
      if (k != erased) SetBranch(skeleton, b[static_cast<size_t>(k)], 0);
    }
    return;
  }
  // The second trace must walk the full skeleton, so everything is redrawn first.
  restore_all();
  int32_t short_branches = 0;
  // The origin is among the points, so 10 points are nine steps.
  for (const Branch& br : b) short_branches += br.count <= 10 ? 1 : 0;

  for (int32_t p = 0; p < 3; ++p) {
    const Branch& bp = b[static_cast<size_t>(p)];
    if (bp.status != kBranchMetRidge) continue;
    // Looks at the far end of the branch as a bifurcation of its own; `keep` leaves the skeleton
    // unchanged for the tests below.
    const BranchTrace r2 = TraceBranches(skeleton, bp.last().x, bp.last().y, true);
    if (r2.traced < 3) return;
    const int32_t others[2] = {p == 0 ? 1 : 0, p == 2 ? 1 : 2};

    if (short_branches >= 2) {
      for (int32_t q : others) {
        const Branch& bq = b[static_cast<size_t>(q)];
        for (int32_t t = 0; t < 3; ++t) {
          const Branch& bt = r2.branches[static_cast<size_t>(t)];
          // A branch from the far end stops where another branch of the first bifurcation stops,
          // so the three form a triangle.
          if (!(bq.last() == bt.last())) continue;
          SetBranch(skeleton, bp, 255);
          SetBranch(skeleton, bq, 255);
          SetBranch(skeleton, bt, 255);
          const PixelPoint pp = bp.last(), qq = bq.last(), bb = r1.origin;
          // The triangle becomes a star round its centre of gravity: corners (30,30), (36,30) and
          // (33,36) give (33,32). The lines also redraw the corners, which were erased with the
          // sides.
          const int32_t gx = (pp.x + qq.x + bb.x) / 3, gy = (pp.y + qq.y + bb.y) / 3;
          DrawLine(gx, gy, pp.x, pp.y, skeleton);
          DrawLine(gx, gy, qq.x, qq.y, skeleton);
          DrawLine(gx, gy, bb.x, bb.y, skeleton);
          return;
        }
      }
    }

    // The second trace walks this branch as well, from the other end. A middle point identifies
    // it, because points near the ends can belong to several branches.
    const PixelPoint middle = bp.points[static_cast<size_t>(bp.count / 2)];
    int32_t holder = 0;
    for (int32_t t = 2; t >= 0; --t) {
      const Branch& bt = r2.branches[static_cast<size_t>(t)];
      if (std::find(bt.points.begin(), bt.points.begin() + bt.count, middle) != bt.points.begin() + bt.count)
        holder = t;
    }
    const int32_t r2_others[2] = {holder == 0 ? 1 : 0, holder == 2 ? 1 : 2};
    // Erasing the connection can take pixels of the ridges it joins, so this has to run
    // afterwards. It redraws the first three points of the near branches and the far ones in full.
    const auto keep_sides = [&] {
      for (int32_t q : others) SetPixels(skeleton, Points(b[static_cast<size_t>(q)], 0, 3), 0);
      for (int32_t t : r2_others) SetBranch(skeleton, r2.branches[static_cast<size_t>(t)], 0);
    };

    // A short bridge between two ridges that run on past it at both ends: it is removed and the
    // ridges stay apart.
    if (bp.count < 15 && ClassifyBranchAngles(r1) == 2 && ClassifyBranchAngles(r2) == 2) {
      SetBranch(skeleton, bp, 255);
      keep_sides();
      return;
    }
    const int32_t r1_spread =
        DirectionDifference(b[static_cast<size_t>(others[0])].direction, b[static_cast<size_t>(others[1])].direction);
    const int32_t r2_spread = DirectionDifference(r2.branches[static_cast<size_t>(r2_others[0])].direction,
                                                  r2.branches[static_cast<size_t>(r2_others[1])].direction);
    // Two narrow forks, tip to tip, are ridges fused over a few pixels. Only the inner points go:
    // of five points, 1 to 3 are erased and both tips remain.
    if (bp.count <= 5 && r1_spread <= 40 && r2_spread <= 40) {
      SetPixels(skeleton, Points(bp, 1, bp.count - 1), 255);
      keep_sides();
      return;
    }
  }
}

bool CleanBifurcations(Image2D& skeleton, const Image2D& orientation) {
  if (!skeleton.SameSize(orientation)) return false;
  // A side below 43 pixels leaves no position to visit, and the result is still true.
  for (int32_t y = kCleanMargin; y <= skeleton.height() - 1 - kCleanMargin; ++y) {
    for (int32_t x = kCleanMargin; x <= skeleton.width() - 1 - kCleanMargin; ++x) {
      if (Foreground(orientation, y, x)) CleanBifurcation(skeleton, x, y);
    }
  }
  return true;
}

}  // namespace qz::fpalgo
