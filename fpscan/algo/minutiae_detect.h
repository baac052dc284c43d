// Minutia detection on the repaired ridge skeleton (black 0 on white 255):
// ridge endings and bifurcations with a direction and an orientation-spread
// byte, then validation that rejects crowded, opposed, border and
// low-contrast minutiae, and compaction of the list.
#ifndef QZ_FPSCAN_ALGO_MINUTIAE_DETECT_H_
#define QZ_FPSCAN_ALGO_MINUTIAE_DETECT_H_

#include <array>
#include <cstdint>

#include "fpscan/algo/features.h"
#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

// Marks a rejected minutia in minutiaDirection until CompactMinutiae.
enum MinutiaRejection : int32_t {
  kNoDirection = -20,
  kShortBranch = -666,
  kCrowded = -15,
  kOpposedPair = -45,
  kNearBorder = -25,
  kNoRidgeContrast = -1,
};

inline constexpr int32_t kPatchSide = 30;
using RidgePatch = std::array<std::array<int32_t, kPatchSide>, kPatchSide>;

// The direction (0..239) from the ending at (x, y) to the pixel its ridge
// reaches after 20 steps, or kNoDirection when the ridge is shorter or leaves
// rows and columns 1..side - 2. The skeleton is left unchanged.
int32_t EndingDirection(Image2D& skeleton, int32_t y, int32_t x);

// The mean direction of the two closest of the three branches (traced up to
// 20 steps each) of the bifurcation at (x, y); kShortBranch when a branch has
// fewer than 10 steps, kNoDirection when the closest pair coincides or no two
// branches are 60 apart. The skeleton is left unchanged.
int32_t BifurcationDirection(Image2D& skeleton, int32_t y, int32_t x);

// 0..255: the mean orientation difference between the code at (x, y) and the
// defined codes within `radius` (clipped), scaled so that 60 gives 255; 0 when
// the code at (x, y) or every code around is undefined.
int32_t LocalOrientationDeviation(const Image2D& orientation, int32_t y, int32_t x, int32_t radius);

// Fills the minutia list with the endings and bifurcations of the foreground
// in rows and columns 2..side - 3, row by row, keeping the first 128.
// Rejected directions stay in the list as negative marks. False when the
// sizes differ.
bool DetectMinutiae(Image2D& skeleton, const Image2D& orientation, ParsedFeatures& list);

// Marks crowded minutiae, opposed close pairs (when remove_opposed), those
// within 10 pixels of the border or of background, and (when check_contrast)
// those whose patch of `input_copy` turned to their direction shows no ridges.
// False when the sizes differ.
bool ValidateMinutiae(const Image2D& input_copy, const Image2D& orientation, ParsedFeatures& list, bool remove_opposed,
                      bool check_contrast);

// Every inner pixel becomes the mean of its 3 x 3 window; rows 1 and 28 are
// then copied outwards, then columns 1 and 28.
void SmoothPatch3x3(RidgePatch& patch);

// True when the vertical grey-level steps of the patch are too weak in one of
// its halves or overall.
bool PatchLacksRidges(const RidgePatch& patch);

// Drops the minutiae with a negative direction, keeping the order.
void CompactMinutiae(ParsedFeatures& list);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_MINUTIAE_DETECT_H_
