#include "fpscan/algo/enhance.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fpscan/algo/window_sums.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo {
namespace {

void StretchScalar(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t from, int32_t width) {
  for (int32_t x = from; x < width; ++x) {
    const int32_t d = spread[x], m = mean[x], i = image[x];
    const int32_t lo = d > m ? 0 : m - d;
    const int32_t hi = std::min(m + d, 255);
    int32_t out;
    if (hi == lo) {
      out = i;
    } else if (i <= lo) {
      out = 0;
    } else if (i >= hi) {
      out = 255;
    } else {
      out = (i - lo) * 255 / (hi - lo);
    }
    mean[x] = static_cast<uint8_t>(out);
  }
}

// The stretch in lanes; (I - lo) * 255 is below 2^16, so the quotients are
// those of singles.
template <int kBytes>
QZ_SIMD_INLINE void StretchBlocks(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t width) {
  using I = typename Lanes<kBytes>::I32;
  int32_t x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    const BlockParts<kBytes> is = SplitBlock<kBytes>(WidenBlock(LoadLanes<BlockU8>(image + x)));
    const BlockParts<kBytes> ds = SplitBlock<kBytes>(WidenBlock(LoadLanes<BlockU8>(spread + x)));
    BlockParts<kBytes> ms = SplitBlock<kBytes>(WidenBlock(LoadLanes<BlockU8>(mean + x)));
    for (int32_t p = 0; p < BlockParts<kBytes>::kCount; ++p) {
      const I i = is.part[p], d = ds.part[p], m = ms.part[p];
      const I lo = d > m ? I{} : m - d;
      const I sum = m + d;
      const I hi = sum > 255 ? I{} + 255 : sum;
      const I flat = hi == lo;
      const I above = i > lo ? i - lo : I{};
      const I stretched = DivideSmallLanes<kBytes>(above * 255, flat ? I{} + 1 : hi - lo);
      ms.part[p] = flat ? i : i <= lo ? I{} : i >= hi ? I{} + 255 : stretched;
    }
    StoreLanes(mean + x, NarrowBlock(JoinBlock(ms)));
  }
  StretchScalar(image, spread, mean, x, width);
}

#if QZ_SIMD_X86
void StretchSse2(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t width) {
  StretchBlocks<16>(image, spread, mean, width);
}
QZ_TARGET_AVX2 void StretchAvx2(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t width) {
  StretchBlocks<32>(image, spread, mean, width);
}
#endif

}  // namespace

void StretchRow(const uint8_t* image, const uint8_t* spread, uint8_t* mean, int32_t width, SimdLevel level) {
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return StretchAvx2(image, spread, mean, width);
  if (level == SimdLevel::kSse2) return StretchSse2(image, spread, mean, width);
#endif
  (void)level;
  StretchScalar(image, spread, mean, 0, width);
}

void Smooth3x3(Image2D& image) {
  BoxMean(image, 1);
}

void BoxMean(Image2D& image, int32_t radius) {
  const int32_t w = image.width();
  RunWindowSums<uint8_t, 1>(
      w, image.height(), radius, [&](int32_t k, auto& values) { std::copy_n(image[k], w, values[0]); },
      [&](int32_t y, const auto& sums) { sums.Means(0, image[y]); });
}

bool NormaliseLocalContrast(const Image2D& image, Image2D& mean, int32_t radius) {
  if (!image.SameSize(mean)) return false;
  const int32_t w = image.width();
  const SimdLevel level = ActiveSimdLevel();
  std::vector<uint8_t> spread(static_cast<size_t>(w));
  RunWindowSums<uint8_t, 1>(
      w, image.height(), radius,
      [&](int32_t k, auto& values) {
        const uint8_t* i_row = image[k];
        const uint8_t* m_row = mean[k];
        for (int32_t x = 0; x < w; ++x) values[0][x] = static_cast<uint8_t>(std::abs(m_row[x] - i_row[x]));
      },
      [&](int32_t y, const auto& sums) {
        sums.Means(0, spread.data());
        StretchRow(image[y], spread.data(), mean[y], w, level);
      });
  return true;
}

}  // namespace qz::fpalgo
