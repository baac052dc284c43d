/*
 * Smooths an image along orientations measured on that same image. Gap filling measures again
 * before each pass, while bridging measures once, stores a code and a small strength per pixel,
 * and then uses the strengths as countdowns. BridgeStrengthMap must therefore run before
 * BridgePasses, which consumes the strengths in the work image.
 */
#include "fpscan/algo/ridge_repair.h"

#include <algorithm>
#include <array>

#include "fpscan/algo/orientation_estimate.h"
#include "fpscan/algo/oriented_pass.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {
namespace {

constexpr uint8_t kStrengthBits = 0x07;
constexpr int32_t kSingularGuard = 16;

// emit(x, y, estimate) for every pixel, from the window sums of the four
// local differences of `image` (diagonals scaled by 71 / 100, no contrast
// limit); the unreliability only when kUnreliability is set.
template <bool kUnreliability, typename Emit>
void EstimateOrientations(const Image2D& image, int32_t radius, Emit&& emit) {
  const int32_t w = image.width(), h = image.height();
  radius = std::clamp(radius, 0, kMaxImage2DSide);
  const bool narrow = DifferenceSumsNarrow(radius);
  WindowSums<uint16_t, 4> window(w, h, radius);
  window.Run(
      [&](int32_t k, auto& values) { LocalDifferencesRow(image, k, values[0], values[1], values[2], values[3]); },
      [&](int32_t y, const WindowRow<4>& sums) {
        for (int32_t x = 0; x < w; ++x) {
          emit(x, y,
               EstimateFromDifferenceSums<kUnreliability>(sums.Sum(0, x), sums.Sum(1, x), sums.Sum(2, x),
                                                          sums.Sum(3, x), -1, narrow));
        }
      });
}

}  // namespace

void FillRidgeGaps(Image2D& image, int32_t radius, int32_t passes) {
  if (image.width() == 0) return;
  Image2D codes = AllocImage2D(image.width(), image.height()).value();
  for (int32_t pass = 0; pass < passes; ++pass) {
    // The whole code map is finished before any pixel is smoothed, so no estimate sees a
    // half-smoothed image.
    EstimateOrientations<false>(image, radius, [&](int32_t x, int32_t y, const OrientationEstimate& e) {
      codes[y][x] = static_cast<uint8_t>(e.code);
    });
    // These codes are never negative, so no pixel is skipped.
    OrientedPass(image).Run([&](int32_t x, int32_t y) { return static_cast<int32_t>(codes[y][x]); });
  }
}

int32_t BridgeStrength(int32_t unreliability, const BridgeLevels& levels) {
  const int64_t span = int64_t{levels.high} - levels.low;
  if (span <= 0) return 0;
  const int64_t u = std::min<int64_t>(unreliability, levels.high);
  const int64_t k = u < levels.low ? 0 : (u - levels.low) * levels.factor;
  int64_t strength = levels.base;
  // Divides k by span, rounding halves up. With the default levels, 21 gives k = 4 and strength 0,
  // 22 gives k = 8 and strength 1, and 30 gives k = 40 and 1 + 35 / 10 = 4.
  if (k >= span / 2) strength += 1 + (k - span / 2) / span;
  // A value above 7 would spill into the upper bits of the work byte.
  return static_cast<int32_t>(std::clamp<int64_t>(strength, 0, kMaxBridgeStrength));
}

bool BridgeStrengthMap(const Image2D& image, Image2D& orientation, Image2D& work, const SingularPointList& points,
                       int32_t radius, const BridgeLevels& levels) {
  if (!image.SameSize(orientation) || !image.SameSize(work) || levels.high <= levels.low) return false;
  // The strength depends on the unreliability (0..255) alone.
  std::array<uint8_t, 256> strength_of;
  for (int32_t u = 0; u < 256; ++u) {
    strength_of[static_cast<size_t>(u)] = static_cast<uint8_t>(BridgeStrength(u, levels));
  }
  EstimateOrientations<true>(image, radius, [&](int32_t x, int32_t y, const OrientationEstimate& e) {
    uint8_t& code = orientation[y][x];
    code = static_cast<uint8_t>((code & kBackgroundBit) | e.code);
    uint8_t& strength_byte = work[y][x];
    // Cleared before the early return, so background and guarded pixels end with strength 0.
    strength_byte = static_cast<uint8_t>(strength_byte & ~kStrengthBits);
    if ((code & kBackgroundBit) != 0 || NearSingularPoint(points, y, x, kSingularGuard)) return;
    strength_byte = static_cast<uint8_t>(strength_byte | strength_of[static_cast<size_t>(e.unreliability)]);
  });
  return true;
}

// Ends because every pass lowers each strength that is not 0: a highest strength of 3 takes three
// smoothing passes and a fourth that finds nothing. With no strength set the result is 1.
int32_t BridgePasses(Image2D& image, const Image2D& orientation, Image2D& work) {
  if (!image.SameSize(orientation) || !image.SameSize(work)) return 0;
  int32_t passes = 0;
  bool smoothed = true;
  while (smoothed) {
    smoothed = false;
    ++passes;
    OrientedPass(image).Run([&](int32_t x, int32_t y) {
      uint8_t& strength_byte = work[y][x];
      if ((strength_byte & kStrengthBits) == 0) return -1;
      // The low bits are not 0 here, so the subtraction cannot borrow from the upper bits: 0x2B
      // becomes 0x2A. Asking for a code changes the count, so Run must ask once per pixel in a
      // pass.
      strength_byte = static_cast<uint8_t>(strength_byte - 1);
      smoothed = true;
      return static_cast<int32_t>(orientation[y][x] & 0x7F);
    });
  }
  return passes;
}

}  // namespace qz::fpalgo
