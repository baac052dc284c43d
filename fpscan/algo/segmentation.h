// Segmentation of the ridge area: which pixels lie in reliable ridge flow, and
// the mean unreliability of that area on which the image's acceptance rests.
#ifndef QZ_FPSCAN_ALGO_SEGMENTATION_H_
#define QZ_FPSCAN_ALGO_SEGMENTATION_H_

#include <cstdint>
#include <optional>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/singular_points.h"

namespace qz::fpalgo {

// A pixel is foreground when more than (2r + 1)^2 / 2 pixels of its
// (2r + 1) x (2r + 1) window (clipped to the image; the bar is not lowered at
// the edges) have an unreliability below `level`, or when it lies at a squared
// distance below r^2 from a singular point. Background pixels get bit 7 set in
// `orientation` (their low bits are kept). Returns the mean unreliability of
// the foreground, 255 when there is none; nullopt (nothing changed) when the
// images differ in size. A negative radius counts as 0. The cost does not
// depend on r.
std::optional<uint8_t> SegmentForeground(Image2D& orientation, const Image2D& unreliability,
                                         const SingularPointList& singular_points, int32_t radius, uint8_t level);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_SEGMENTATION_H_
