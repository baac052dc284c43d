// Ridge repair on the binary ridge image: gap filling smooths it along an
// orientation measured on itself, and bridging smooths its unreliable areas
// repeatedly, more often the less reliable they are.
#ifndef QZ_FPSCAN_ALGO_RIDGE_REPAIR_H_
#define QZ_FPSCAN_ALGO_RIDGE_REPAIR_H_

#include <cstdint>

#include "fpscan/algo/image_2d.h"
#include "fpscan/algo/singular_points.h"

namespace qz::fpalgo {

// The largest bridging strength a pixel can hold (low 3 bits of the work image).
inline constexpr int32_t kMaxBridgeStrength = 7;

// `passes` times: every pixel becomes its oriented value for the code that the
// four local differences summed over its (2r + 1)^2 window give (as in the
// pixel orientation field, with no contrast limit), every value read being
// the one from the start of the pass. The radius is clamped to 0..8192.
void FillRidgeGaps(Image2D& image, int32_t radius, int32_t passes);

struct BridgeLevels {
  int32_t high = 30;  // unreliability from which the strength stops growing
  int32_t low = 20;   // unreliability below which no strength is given
  int32_t base = 0;
  int32_t factor = 4;
};

// The bridging strength of a foreground pixel away from singular points:
// base, plus 1 + (k - (high - low) / 2) / (high - low) when
// k = (min(unreliability, high) - low) * factor (0 below low) reaches
// (high - low) / 2; held to 0..7. Needs high above low.
int32_t BridgeStrength(int32_t unreliability, const BridgeLevels& levels);

// Measures code and unreliability on `image` as FillRidgeGaps does; the code
// replaces the low 7 bits of `orientation` (bit 7 stays). The low 3 bits of
// `work` become the BridgeStrength of the unreliability, or 0 for background
// pixels and pixels within 16 of a singular point (upper bits stay). False (nothing changed) when
// the sizes differ or high is not above low.
bool BridgeStrengthMap(const Image2D& image, Image2D& orientation, Image2D& work, const SingularPointList& points,
                       int32_t radius, const BridgeLevels& levels);

// Repeats passes until one finds no pixel of strength 1 or more: in a pass
// each such pixel becomes its oriented value for the low 7 bits of
// `orientation` and its strength drops by 1. Returns the passes run (the last
// one found nothing), 0 when the sizes differ.
int32_t BridgePasses(Image2D& image, const Image2D& orientation, Image2D& work);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_RIDGE_REPAIR_H_
