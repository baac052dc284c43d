// Singular points of the ridge flow (cores, deltas): found with a Poincare
// index on the block orientation field, then grouped, moved to the pixel where
// the orientation changes most and given a direction.
#ifndef QZ_FPSCAN_ALGO_SINGULAR_POINTS_H_
#define QZ_FPSCAN_ALGO_SINGULAR_POINTS_H_

#include <cstdint>
#include <span>

#include "fpscan/algo/block_orientation.h"
#include "fpscan/algo/features.h"
#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

struct SingularPoint {
  int32_t x = 0;
  int32_t y = 0;
  int32_t direction = -1;  // 0..239, or -1 while not yet known
  int32_t kind = 0;        // the non-zero Poincare index in half turns
};

struct SingularPointList {
  int32_t count = 0;  // 0..kMaxSingularPoints
  SingularPoint points[kMaxSingularPoints];
};

// True when some point of `list` lies at a squared distance below r^2 from (x, y).
bool NearSingularPoint(const SingularPointList& list, int32_t y, int32_t x, int32_t r);

// near[x] = 1 where NearSingularPoint(list, y, x, r), else 0, for the
// near.size() columns of row y.
void MarkNearSingularPoints(const SingularPointList& list, int32_t y, int32_t r, std::span<uint8_t> near);

// The turn of the orientation codes (0..119, or 127) round a closed ring, in
// half turns: each step goes to whichever of c and c + 120 lies nearer the
// previous value; a step with no nearer choice makes the index 0.
int32_t PoincareIndex(std::span<const uint8_t> ring);

// Scans the blocks at least two blocks inside the field whose two rings of
// neighbours (8 and 12 blocks) hold no background, and lists those with a
// non-zero index (block coordinates, direction -1), at most 8 in scan order.
// Fields with fewer than 5 rows or columns give no point.
SingularPointList BlockSingularPoints(const BlockField& field);

// 0 when the code at (x, y) is undefined; else the sum of the orientation
// differences to every defined code of the 5 x 5 window (clipped to the image).
int32_t OrientationDeviation(const Image2D& orientation, int32_t y, int32_t x);

// The direction (0..239) from (x, y) towards the point of the ring of radius 40
// round it whose straight path to (x, y) best follows the ridge orientation.
int32_t SingularDirection(const Image2D& orientation, int32_t y, int32_t x);

// Groups block points that touch (squared block distance below 4, chained),
// drops groups of mixed kind, and places each remaining group at the pixel of
// largest OrientationDeviation in its blocks and then within 16 pixels of
// that, with its SingularDirection. Searches are clipped to the image.
SingularPointList RefineSingularPoints(const Image2D& orientation, const SingularPointList& blocks);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_SINGULAR_POINTS_H_
