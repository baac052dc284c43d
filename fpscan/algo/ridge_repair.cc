#include "fpscan/algo/ridge_repair.h"

#include <algorithm>
#include <array>
#include <vector>

#include "fpscan/algo/difference_window.h"
#include "fpscan/algo/oriented_pass.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {
namespace {

constexpr uint8_t kStrengthBits = 0x07;
constexpr int32_t kSingularGuard = 16;

// One bridging pass over a row: a pixel of some strength left is smoothed
// along its orientation and loses one step of strength, the others are left
// alone. Returns whether any pixel is smoothed. Sixteen pixels at a time:
// `on` is all ones where strength is left, which makes the code the
// orientation's and adds -1 to the strength.
bool BridgeRow(const uint8_t* orientation, uint8_t* strengths, uint8_t* codes, int32_t width) {
  BlockU8 any{};
  int32_t x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    const BlockU8 s = LoadLanes<BlockU8>(strengths + x);
    const auto on = reinterpret_cast<BlockU8>((s & kStrengthBits) != 0);
    StoreLanes(codes + x, (LoadLanes<BlockU8>(orientation + x) & 0x7F) | ~on);
    StoreLanes(strengths + x, s + on);
    any |= on;
  }
  uint8_t any_left = 0;
  for (; x < width; ++x) {
    const uint8_t on = (strengths[x] & kStrengthBits) != 0 ? 1 : 0;
    codes[x] = on != 0 ? orientation[x] & 0x7F : kLeavePixel;
    strengths[x] = static_cast<uint8_t>(strengths[x] - on);
    any_left |= on;
  }
  for (int32_t j = 0; j < kBlockPixels; ++j) any_left |= any[j];
  return any_left != 0;
}

}  // namespace

void FillRidgeGaps(Image2D& image, int32_t radius, int32_t passes) {
  if (image.width() == 0) return;
  Image2D codes = AllocImage2D(image.width(), image.height()).value();
  for (int32_t pass = 0; pass < passes; ++pass) {
    EstimateWindowOrientations(image, radius, -1, false, [&](int32_t y, const uint8_t* row, const uint8_t*) {
      std::copy_n(row, image.width(), codes[y]);
    });
    OrientedPass(image).Run([&](int32_t y, uint8_t* row) {
      std::copy_n(codes[y], image.width(), row);
      return true;
    });
  }
}

int32_t BridgeStrength(int32_t unreliability, const BridgeLevels& levels) {
  const int64_t span = int64_t{levels.high} - levels.low;
  if (span <= 0) return 0;
  const int64_t u = std::min<int64_t>(unreliability, levels.high);
  const int64_t k = u < levels.low ? 0 : (u - levels.low) * levels.factor;
  int64_t strength = levels.base;
  if (k >= span / 2) strength += 1 + (k - span / 2) / span;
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
  std::vector<uint8_t> near(static_cast<size_t>(image.width()));
  EstimateWindowOrientations(
      image, radius, -1, true, [&](int32_t y, const uint8_t* codes, const uint8_t* unreliability) {
        MarkNearSingularPoints(points, y, kSingularGuard, near);
        uint8_t* code = orientation[y];
        uint8_t* strength = work[y];
        for (int32_t x = 0; x < image.width(); ++x) {
          code[x] = static_cast<uint8_t>((code[x] & kBackgroundBit) | codes[x]);
          const bool none = (code[x] & kBackgroundBit) != 0 || near[static_cast<size_t>(x)] != 0;
          strength[x] =
              static_cast<uint8_t>((strength[x] & ~kStrengthBits) | (none ? 0 : strength_of[unreliability[x]]));
        }
      });
  return true;
}

int32_t BridgePasses(Image2D& image, const Image2D& orientation, Image2D& work) {
  if (!image.SameSize(orientation) || !image.SameSize(work)) return 0;
  int32_t passes = 0;
  bool smoothed = true;
  while (smoothed) {
    smoothed = false;
    ++passes;
    OrientedPass(image).Run([&](int32_t y, uint8_t* codes) {
      const bool any = BridgeRow(orientation[y], work[y], codes, image.width());
      smoothed = smoothed || any;
      return any;
    });
  }
  return passes;
}

}  // namespace qz::fpalgo
