// Repair of the thinned ridge skeleton (black 0 on white 255): joining ridge
// ends that face each other across a break, and removing small loops,
// triangles and bridges at bifurcations.
#ifndef QZ_FPSCAN_ALGO_SKELETON_REPAIR_H_
#define QZ_FPSCAN_ALGO_SKELETON_REPAIR_H_

#include <array>
#include <cstdint>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/skeleton.h"

namespace qz::fpalgo {

inline constexpr int32_t kBranchMaxPoints = 30;

enum BranchStatus : int32_t {
  kBranchJunction = -1,  // reached another junction
  kBranchFreeEnd = 0,
  kBranchFull = 1,      // 30 steps long
  kBranchMetRidge = 2,  // ran into another ridge or an earlier branch
  kBranchAtMargin = 3,  // left the two-pixel margin first
};

struct Branch {
  std::array<PixelPoint, kBranchMaxPoints> points{};
  int32_t count = 0;
  int32_t status = kBranchAtMargin;
  int32_t direction = 255;  // 0..239 from the bifurcation to the last point
  const PixelPoint& last() const { return points[static_cast<size_t>(count - 1)]; }
};

// The three branches traced from a bifurcation point.
struct BranchTrace {
  PixelPoint origin;
  std::array<Branch, 3> branches{};
  int32_t traced = 0;                       // 0..3
  int32_t d01 = 255, d12 = 255, d02 = 255;  // circular differences, 255 unless 3 traced
};

// For each ridge end in rows 1..h - 2 and columns 1..w - 2 on the foreground
// (bit 7 of `orientation` clear), traces its ridge back up to 10 steps and
// joins it by a straight line to the first ridge end within 15 pixels that
// lies ahead of it, is not cut off by a black pixel and whose own ridge
// points back at it. False when the sizes differ.
bool RepairRidgeBreaks(Image2D& skeleton, const Image2D& orientation);

// Traces up to three branches of up to 30 points from the bifurcation (x, y)
// within the two-pixel margin, then sets every traced point to 0 (keep) or
// 255 (not keep).
BranchTrace TraceBranches(Image2D& skeleton, int32_t x, int32_t y, bool keep);

// 1 for a Y-shaped fork (largest difference above 110, the others 51..69),
// 2 for a fork whose other differences both lie in 31..92 with the largest
// above 93, else -1.
int32_t ClassifyBranchAngles(const BranchTrace& trace);

// At a bifurcation (black, crossing number 3, inside the two-pixel margin):
// removes the longer side of a small loop, replaces a small triangle by three
// lines to its centre, and removes short bridges between two forks or between
// parallel ridges.
void CleanBifurcation(Image2D& skeleton, int32_t x, int32_t y);

// CleanBifurcation at every foreground pixel of rows 21..h - 22 and columns
// 21..w - 22. False when the sizes differ.
bool CleanBifurcations(Image2D& skeleton, const Image2D& orientation);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_SKELETON_REPAIR_H_
