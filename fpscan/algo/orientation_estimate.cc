#include "fpscan/algo/orientation_estimate.h"

#include <algorithm>
#include <cstdlib>

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo {
namespace {

void EstimateRowScalar(const DifferenceSumsRow& s, int32_t from, int32_t width, int32_t limit, uint8_t* codes,
                       uint8_t* unreliability) {
  for (int32_t x = from; x < width; ++x) {
    const int32_t f = s.falling[x] * 71 / 100, r = s.rising[x] * 71 / 100;
    if (unreliability != nullptr) {
      const OrientationEstimate e = EstimateOrientation<int32_t, true>(s.horizontal[x], f, s.vertical[x], r, limit);
      codes[x] = static_cast<uint8_t>(e.code);
      unreliability[x] = static_cast<uint8_t>(e.unreliability);
    } else {
      codes[x] =
          static_cast<uint8_t>(EstimateOrientation<int32_t, false>(s.horizontal[x], f, s.vertical[x], r, limit).code);
    }
  }
}

// EstimateOrientation<int32_t> in every lane, the choices made by selects;
// the code and the unreliability of each lane.
template <int kBytes, bool kUnreliability>
QZ_SIMD_INLINE void EstimateLanes(const DifferenceSumsRow& s, int32_t x, int32_t limit,
                                  typename Lanes<kBytes>::I32& code_out,
                                  typename Lanes<kBytes>::I32& unreliability_out) {
  using I = typename Lanes<kBytes>::I32;
  using U = typename Lanes<kBytes>::U32;
  const I h = LoadLanes<I>(s.horizontal + x), v = LoadLanes<I>(s.vertical + x);
  // The sums are not negative, so unsigned quotients are the same.
  const I f = (I)((U)(LoadLanes<I>(s.falling + x) * 71) / 100u);
  const I r = (I)((U)(LoadLanes<I>(s.rising + x) * 71) / 100u);
  const I hf = h > f ? h : f, vr = v > r ? v : r;
  const I u = hf > vr ? hf : vr;

  // Pairs of neighbouring lines, tried centre 45, 75, 105, 15; a later pair
  // wins only with a strictly smaller sum. l and up are the pair's lines at
  // centre - 15 and + 15, ll and uu the lines at centre - 45 and + 45.
  I best = f + v, l = f, up = v, ll = h, uu = r, centre = I{} + 45;
  auto try_pair = [&](I sum, I pl, I pup, I pll, I puu, int32_t pcentre) QZ_SIMD_INLINE_LAMBDA {
    const I better = sum < best;
    best = better ? sum : best;
    l = better ? pl : l;
    up = better ? pup : up;
    ll = better ? pll : ll;
    uu = better ? puu : uu;
    centre = better ? I{} + pcentre : centre;
  };
  try_pair(v + r, v, r, f, h, 75);
  try_pair(r + h, r, h, v, f, 105);
  try_pair(h + f, h, f, r, v, 15);

  const I den = ll + l + up + uu - 4 * u;
  const I flat = den == 0;  // all four measures equal: undefined
  const I fraction = DivideLanes<kBytes>((3 * (uu - ll) + up - l) * 15, flat ? I{} - 1 : den);
  I code = centre + fraction;
  code = code == 120 ? I{} : code;
  code_out = flat ? I{} + kOrientationUndefined : code;
  if constexpr (kUnreliability) {
    const I up_less = up < l;
    const I a = up_less ? up : l;
    const I b = up_less ? ll : uu;
    const I t = (15 - (fraction < 0 ? -fraction : fraction)) * (b - a) / 30;
    const I a_spread = t > a ? I{} : a - t;
    const I b_spread = b + t;
    const I none = b_spread == 0;
    const I value = DivideLanes<kBytes>(a_spread * 255, none ? I{} + 1 : b_spread);
    unreliability_out = (none | flat | (u <= limit)) ? I{} + 255 : value;
  }
}

template <int kBytes, bool kUnreliability>
QZ_SIMD_INLINE void EstimateBlock(const DifferenceSumsRow& s, int32_t x, int32_t limit, uint8_t* codes,
                                  uint8_t* unreliability) {
  BlockParts<kBytes> code, value;
  constexpr int32_t kStep = Lanes<kBytes>::kI32;
  for (int32_t p = 0; p < BlockParts<kBytes>::kCount; ++p) {
    EstimateLanes<kBytes, kUnreliability>(s, x + p * kStep, limit, code.part[p], value.part[p]);
  }
  StoreLanes(codes + x, NarrowBlock(JoinBlock(code)));
  if constexpr (kUnreliability) StoreLanes(unreliability + x, NarrowBlock(JoinBlock(value)));
}

template <int kBytes>
QZ_SIMD_INLINE void EstimateRowBlocks(const DifferenceSumsRow& s, int32_t width, int32_t limit, uint8_t* codes,
                                      uint8_t* unreliability) {
  if (width < kBlockPixels) {
    EstimateRowScalar(s, 0, width, limit, codes, unreliability);
    return;
  }
  // The last block ends at the row's end, repeating some columns.
  for (int32_t x = 0;; x = std::min(x + kBlockPixels, width - kBlockPixels)) {
    if (unreliability != nullptr) {
      EstimateBlock<kBytes, true>(s, x, limit, codes, unreliability);
    } else {
      EstimateBlock<kBytes, false>(s, x, limit, codes, unreliability);
    }
    if (x == width - kBlockPixels) break;
  }
}

#if QZ_SIMD_X86
void EstimateRowSse2(const DifferenceSumsRow& s, int32_t width, int32_t limit, uint8_t* codes, uint8_t* unreliability) {
  EstimateRowBlocks<16>(s, width, limit, codes, unreliability);
}

QZ_TARGET_AVX2 void EstimateRowAvx2(const DifferenceSumsRow& s, int32_t width, int32_t limit, uint8_t* codes,
                                    uint8_t* unreliability) {
  EstimateRowBlocks<32>(s, width, limit, codes, unreliability);
}
#endif

void LocalDifferencesScalar(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t from, int32_t to,
                            uint16_t* horizontal, uint16_t* falling, uint16_t* vertical, uint16_t* rising) {
  for (int32_t x = from; x < to; ++x) {
    const int32_t c = row[x];
    horizontal[x] = static_cast<uint16_t>(std::abs(c - row[x - 1]) + std::abs(c - row[x + 1]));
    falling[x] = static_cast<uint16_t>(std::abs(c - above[x - 1]) + std::abs(c - below[x + 1]));
    vertical[x] = static_cast<uint16_t>(std::abs(c - above[x]) + std::abs(c - below[x]));
    rising[x] = static_cast<uint16_t>(std::abs(c - below[x - 1]) + std::abs(c - above[x + 1]));
  }
}

template <int kBytes>
QZ_SIMD_INLINE void LocalDifferencesLanes(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t to,
                                          uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                                          uint16_t* rising) {
  using L = Lanes<kBytes>;
  using B = typename L::U8;
  using W = typename L::WideU16;
  constexpr int32_t kStep = L::kU8;
  auto distance = [](B a, B b) QZ_SIMD_INLINE_LAMBDA { return __builtin_convertvector(a > b ? a - b : b - a, W); };
  // Columns 1..to - 1; the last step ends there, repeating some columns.
  for (int32_t x = 1;; x = std::min(x + kStep, to - kStep)) {
    const B c = LoadLanes<B>(row + x);
    StoreLanes(horizontal + x, distance(c, LoadLanes<B>(row + x - 1)) + distance(c, LoadLanes<B>(row + x + 1)));
    StoreLanes(falling + x, distance(c, LoadLanes<B>(above + x - 1)) + distance(c, LoadLanes<B>(below + x + 1)));
    StoreLanes(vertical + x, distance(c, LoadLanes<B>(above + x)) + distance(c, LoadLanes<B>(below + x)));
    StoreLanes(rising + x, distance(c, LoadLanes<B>(below + x - 1)) + distance(c, LoadLanes<B>(above + x + 1)));
    if (x == to - kStep) break;
  }
}

#if QZ_SIMD_X86
void LocalDifferencesSse2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t to,
                          uint16_t* horizontal, uint16_t* falling, uint16_t* vertical, uint16_t* rising) {
  LocalDifferencesLanes<16>(above, row, below, to, horizontal, falling, vertical, rising);
}

QZ_TARGET_AVX2 void LocalDifferencesAvx2(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t to,
                                         uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                                         uint16_t* rising) {
  LocalDifferencesLanes<32>(above, row, below, to, horizontal, falling, vertical, rising);
}
#endif

}  // namespace

OrientationEstimate OrientationFromDifferences(int64_t h, int64_t f, int64_t v, int64_t r, int64_t contrast_limit) {
  return EstimateOrientation<int64_t, true>(h, f, v, r, contrast_limit);
}

void EstimateRow(const DifferenceSumsRow& sums, int32_t width, int64_t contrast_limit, uint8_t* codes,
                 uint8_t* unreliability, SimdLevel level) {
  // Every measure is at most kNarrowMeasureLimit, so a limit above it acts as
  // it, and a negative one as -1.
  const auto limit = static_cast<int32_t>(std::clamp<int64_t>(contrast_limit, -1, kNarrowMeasureLimit));
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return EstimateRowAvx2(sums, width, limit, codes, unreliability);
  if (level == SimdLevel::kSse2) return EstimateRowSse2(sums, width, limit, codes, unreliability);
#endif
  (void)level;
  EstimateRowScalar(sums, 0, width, limit, codes, unreliability);
}

void LocalDifferencesRow(const Image2D& image, int32_t y, uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                         uint16_t* rising, SimdLevel level) {
  const int32_t w = image.width();
  if (y < 1 || y > image.height() - 2 || w < 3) {
    std::fill_n(horizontal, w, 0);
    std::fill_n(falling, w, 0);
    std::fill_n(vertical, w, 0);
    std::fill_n(rising, w, 0);
    return;
  }
  for (uint16_t* out : {horizontal, falling, vertical, rising}) out[0] = out[w - 1] = 0;
  const uint8_t* above = image[y - 1];
  const uint8_t* row = image[y];
  const uint8_t* below = image[y + 1];
#if QZ_SIMD_X86
  // The lanes read one column either side of columns 1..w - 2.
  const int32_t lanes = level == SimdLevel::kAvx2 ? 32 : level == SimdLevel::kSse2 ? 16 : 0;
  if (lanes > 0 && w - 1 > lanes) {
    if (level == SimdLevel::kAvx2) {
      LocalDifferencesAvx2(above, row, below, w - 1, horizontal, falling, vertical, rising);
    } else {
      LocalDifferencesSse2(above, row, below, w - 1, horizontal, falling, vertical, rising);
    }
    return;
  }
#endif
  (void)level;
  LocalDifferencesScalar(above, row, below, 1, w - 1, horizontal, falling, vertical, rising);
}

}  // namespace qz::fpalgo
