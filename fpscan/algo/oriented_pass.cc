#include "fpscan/algo/oriented_pass.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if QZ_SIMD_X86
#include <immintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo {
namespace {

constexpr uint8_t kFirstMeanCode = 120;

// The weighted sum of every tap (at most 112211 * 255: it fits 32 bits).
// Taps past the kernel's count weigh 0.
uint32_t InteriorSum(const FlatKernel& kernel, const uint8_t* p) {
  uint32_t sum = kernel.centre * p[0];
#pragma GCC unroll 15
  for (size_t i = 0; i < kKernelMaxTaps; ++i) {
    const ptrdiff_t offset = kernel.offsets[i];
    sum += kernel.weights[i] * static_cast<uint32_t>(p[offset] + p[-offset]);
  }
  return sum;
}

// Every tap inside the image: the divisor is the kernel's total.
uint8_t InteriorValue(const FlatKernel& kernel, const uint8_t* p) {
  return static_cast<uint8_t>(InteriorSum(kernel, p) / kKernelTotal);
}

uint8_t InteriorMean(const uint8_t* p, ptrdiff_t stride) {
  int32_t sum = 0;
  for (ptrdiff_t dy : {-stride, ptrdiff_t{0}, stride}) sum += p[dy - 1] + p[dy] + p[dy + 1];
  return static_cast<uint8_t>(sum / 9);
}

// Which taps of a kernel stay inside the image near its edges: bit i for tap
// i at +(dx, dy), bit kKernelMaxTaps + i for tap i at -(dx, dy). The masks
// are indexed by the pixel's distance to that edge (0 .. kKernelReach - 1);
// `all` holds every tap of the kernel. The weights past the left and the
// right edge are indexed the same way.
static_assert(2 * kKernelMaxTaps <= 32);
struct ClippedTaps {
  uint32_t all = 0;
  std::array<uint32_t, kKernelReach> left{}, right{}, top{}, bottom{};
  std::array<uint32_t, kKernelReach> pastLeft{}, pastRight{};
};

const std::array<ClippedTaps, 120>& ClippedTapTable() {
  static const std::array<ClippedTaps, 120> table = [] {
    std::array<ClippedTaps, 120> t{};
    const auto& kernels = OrientedKernelTable();
    for (size_t code = 0; code < kernels.size(); ++code) {
      const OrientedKernel& kernel = kernels[code];
      ClippedTaps& c = t[code];
      for (int32_t i = 0; i < kernel.count; ++i) {
        const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
        for (int32_t sign : {1, -1}) {
          const uint32_t bit = 1u << (sign > 0 ? i : kKernelMaxTaps + i);
          const int32_t dx = sign * tap.dx, dy = sign * tap.dy;
          c.all |= bit;
          for (int32_t d = 0; d < kKernelReach; ++d) {
            const size_t k = static_cast<size_t>(d);
            if (dx >= -d) c.left[k] |= bit;
            if (dx <= d) c.right[k] |= bit;
            if (dy >= -d) c.top[k] |= bit;
            if (dy <= d) c.bottom[k] |= bit;
            if (dx < -d) c.pastLeft[k] += static_cast<uint32_t>(tap.weight);
            if (dx > d) c.pastRight[k] += static_cast<uint32_t>(tap.weight);
          }
        }
      }
    }
    return t;
  }();
  return table;
}

void SmoothInteriorScalar(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride, const uint8_t* codes,
                          int32_t begin, int32_t end, uint8_t* out) {
  for (int32_t x = begin; x < end; ++x) {
    const uint8_t code = codes[x];
    if (code == kLeavePixel) continue;
    out[x] = code >= kFirstMeanCode ? InteriorMean(centre + x, stride) : InteriorValue(kernels[code], centre + x);
  }
}

#if QZ_SIMD_X86
// AVX2: the pixels of a row in runs of one code, each run smoothed eight
// pixels at a time with its kernel. A unit may run past its run; the runs
// after it overwrite what it wrote there, and what lies past the row's
// interior is never copied out. Leaves runs of kLeavePixel alone.
constexpr int32_t kUnit = 8;

QZ_TARGET_AVX2 inline __m256i WidenUnit(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The low bytes of eight 32-bit lanes, stored.
QZ_TARGET_AVX2 inline void StoreUnit(uint8_t* to, __m256i v) {
  const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(words, words));
}

// Quotients of lanes that are not negative, by a constant.
template <uint32_t kDivisor>
QZ_TARGET_AVX2 inline __m256i DivideUnit(__m256i v) {
  typedef uint32_t U32x8 __attribute__((vector_size(32)));
  return reinterpret_cast<__m256i>(reinterpret_cast<U32x8>(v) / kDivisor);
}

QZ_TARGET_AVX2 inline __m256i KernelUnit(const FlatKernel& kernel, const uint8_t* p) {
  __m256i sum = _mm256_mullo_epi32(WidenUnit(p), _mm256_set1_epi32(static_cast<int32_t>(kernel.centre)));
  for (int32_t i = 0; i < kernel.count; ++i) {
    const ptrdiff_t offset = kernel.offsets[static_cast<size_t>(i)];
    const __m256i pair = _mm256_add_epi32(WidenUnit(p + offset), WidenUnit(p - offset));
    sum = _mm256_add_epi32(
        sum, _mm256_mullo_epi32(pair, _mm256_set1_epi32(static_cast<int32_t>(kernel.weights[static_cast<size_t>(i)]))));
  }
  return DivideUnit<kKernelTotal>(sum);
}

QZ_TARGET_AVX2 inline __m256i MeanUnit(const uint8_t* p, ptrdiff_t stride) {
  __m256i sum = _mm256_setzero_si256();
  for (ptrdiff_t dy : {-stride, ptrdiff_t{0}, stride}) {
    for (ptrdiff_t dx : {-1, 0, 1}) sum = _mm256_add_epi32(sum, WidenUnit(p + dy + dx));
  }
  return DivideUnit<9>(sum);
}

QZ_TARGET_AVX2 void SmoothInteriorAvx2(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride,
                                       const uint8_t* codes, int32_t begin, int32_t end, uint8_t* out) {
  // Bit k of `starts` (from `begin`) is set where a run begins; it is read
  // eight bytes at a time, so it has room past the last run.
  uint8_t starts[kMaxImage2DSide / 8 + 16] = {};
  const int32_t n = end - begin;
  starts[0] = 1;
  for (int32_t k = 1; k < n; k += 32) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + begin + k));
    const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + begin + k - 1));
    uint64_t bits = ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(here, before)));
    if (n - k < 32) bits &= (uint64_t{1} << (n - k)) - 1;
    // k - 1 is a multiple of 32, so bit k is bit 1 of byte (k - 1) / 8.
    uint64_t word;
    std::memcpy(&word, starts + (k - 1) / 8, sizeof word);
    word |= bits << 1;
    std::memcpy(starts + (k - 1) / 8, &word, sizeof word);
  }
  uint8_t staged[kMaxImage2DSide + kUnit];
  for (int32_t k = 0; k < n;) {
    const int32_t x = begin + k;
    const uint8_t code = codes[x];
    if (code != kLeavePixel) {
      StoreUnit(staged + x,
                code >= kFirstMeanCode ? MeanUnit(centre + x, stride) : KernelUnit(kernels[code], centre + x));
    }
    // On to the next run's start or eight pixels on, whichever comes first.
    uint64_t ahead;
    std::memcpy(&ahead, starts + (k + 1) / 8, sizeof ahead);
    ahead >>= (k + 1) % 8;
    k += std::countr_zero(ahead | (1u << (kUnit - 1))) + 1;
  }
  const __m256i leave = _mm256_set1_epi8(static_cast<char>(kLeavePixel));
  int32_t x = begin;
  for (; x + 32 <= end; x += 32) {
    const __m256i keep = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(codes + x)), leave);
    const __m256i old_values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out + x));
    const __m256i new_values = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(staged + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_blendv_epi8(new_values, old_values, keep));
  }
  for (; x < end; ++x) out[x] = codes[x] == kLeavePixel ? out[x] : staged[x];
}

#endif

}  // namespace

void SmoothInteriorRow(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride, const uint8_t* codes,
                       int32_t begin, int32_t end, uint8_t* out, SimdLevel level) {
#if QZ_SIMD_X86
  // Without 32-bit multiplies in lanes (SSE2), the scalar kernel is the faster.
  if (level == SimdLevel::kAvx2) return SmoothInteriorAvx2(kernels, centre, stride, codes, begin, end, out);
#endif
  (void)level;
  SmoothInteriorScalar(kernels, centre, stride, codes, begin, end, out);
}

OrientedPass::OrientedPass(Image2D& image)
    : image_(image),
      w_(image.width()),
      h_(image.height()),
      stride_(static_cast<ptrdiff_t>(w_) + 2 * kRingMargin),
      kernels_(OrientedKernelTable()) {
  // Each row is kept twice, kRingRows apart, so that the 13 rows around any
  // row lie one after the other and a tap is a fixed offset from its pixel;
  // kRingMargin zeros either side of each stand for the columns outside it.
  ring_.resize(2 * static_cast<size_t>(kRingRows) * static_cast<size_t>(stride_) + kRowReadPast);
  codes_.resize(static_cast<size_t>(w_) + kRowReadPast);
  for (size_t code = 0; code < kernels_.size(); ++code) {
    const OrientedKernel& kernel = kernels_[code];
    FlatKernel& flat = flat_[code];
    flat.centre = static_cast<uint32_t>(kernel.centre);
    flat.count = kernel.count;
    for (int32_t i = 0; i < kernel.count; ++i) {
      const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
      flat.offsets[static_cast<size_t>(i)] = tap.dy * stride_ + tap.dx;
      flat.weights[static_cast<size_t>(i)] = static_cast<uint32_t>(tap.weight);
      flat.reachX = std::max(flat.reachX, std::abs(tap.dx));
      flat.reachY = std::max(flat.reachY, std::abs(tap.dy));
    }
  }
}

void OrientedPass::CopyRowsFor(int32_t y) {
  for (; copied_ < h_ && copied_ <= y + kKernelReach; ++copied_) {
    std::copy_n(image_[copied_], w_, RingRow(copied_));
    std::copy_n(image_[copied_], w_, RingRow(copied_) + kRingRows * stride_);
  }
}

void OrientedPass::SmoothRow(int32_t y) {
  uint8_t* out = image_[y];
  // Columns kKernelReach .. w - kKernelReach - 1 go to SmoothInteriorRow,
  // except, in the rows near the top and the bottom, the pixels whose
  // kernel reaches past them; those and the outer columns take Value.
  const int32_t begin = std::min(kKernelReach, w_), end = std::max(w_ - kKernelReach, begin);
  auto edge = [&](int32_t x) {
    const uint8_t code = codes_[static_cast<size_t>(x)];
    if (code != kLeavePixel) out[x] = Value(x, y, code);
  };
  for (int32_t x = 0; x < begin; ++x) edge(x);
  for (int32_t x = end; x < w_; ++x) edge(x);
  if (y < kKernelReach || y >= h_ - kKernelReach) {
    for (int32_t x = begin; x < end; ++x) {
      const uint8_t code = codes_[static_cast<size_t>(x)];
      const int32_t reach = code >= kFirstMeanCode ? 1 : flat_[code].reachY;
      if (code == kLeavePixel || (y >= reach && y < h_ - reach)) continue;
      out[x] = Value(x, y, code);
      codes_[static_cast<size_t>(x)] = kLeavePixel;
    }
  }
  if (begin < end) {
    SmoothInteriorRow(flat_, RowAmong(std::max(y - kKernelReach, 0), y), stride_, codes_.data(), begin, end, out,
                      level_);
  }
}

uint8_t OrientedPass::Value(int32_t x, int32_t y, int32_t code) const {
  if (code >= kFirstMeanCode) return NeighbourhoodMean(x, y);
  const FlatKernel& flat = flat_[static_cast<size_t>(code)];
  if (x >= flat.reachX && x < w_ - flat.reachX && y >= flat.reachY && y < h_ - flat.reachY) {
    // The kernel lies inside the image after all.
    return InteriorValue(flat, RowAmong(y - flat.reachY, y) + x);
  }
  const ClippedTaps& clipped = ClippedTapTable()[static_cast<size_t>(code)];
  if (y >= kKernelReach && y < h_ - kKernelReach) {
    // Only the left or right edge clips the kernel: the zeros past it add
    // nothing to the sum, and the divisor leaves out the weights there.
    uint32_t divisor = kKernelTotal;
    if (x < kKernelReach) divisor -= clipped.pastLeft[static_cast<size_t>(x)];
    if (w_ - 1 - x < kKernelReach) divisor -= clipped.pastRight[static_cast<size_t>(w_ - 1 - x)];
    return static_cast<uint8_t>(InteriorSum(flat, RowAmong(y - kKernelReach, y) + x) / divisor);
  }
  // The taps inside the image: those the masks of the near edges keep.
  uint32_t taps = clipped.all;
  if (x < kKernelReach) taps &= clipped.left[static_cast<size_t>(x)];
  if (w_ - 1 - x < kKernelReach) taps &= clipped.right[static_cast<size_t>(w_ - 1 - x)];
  if (y < kKernelReach) taps &= clipped.top[static_cast<size_t>(y)];
  if (h_ - 1 - y < kKernelReach) taps &= clipped.bottom[static_cast<size_t>(h_ - 1 - y)];
  const uint8_t* p = RowAmong(std::max(y - kKernelReach, 0), y) + x;
  // At most 112211 * 255: 32 bits hold the sum.
  uint32_t sum = flat.centre * p[0];
  uint32_t divisor = flat.centre;
  auto add = [&](uint32_t bits, ptrdiff_t sign) {
    for (; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<size_t>(std::countr_zero(bits));
      sum += flat.weights[i] * p[sign * flat.offsets[i]];
      divisor += flat.weights[i];
    }
  };
  add(taps & ((1u << kKernelMaxTaps) - 1), 1);
  add(taps >> kKernelMaxTaps, -1);
  return static_cast<uint8_t>(sum / divisor);
}

uint8_t OrientedPass::NeighbourhoodMean(int32_t x, int32_t y) const {
  int32_t sum = 0, count = 0;
  for (int32_t py = std::max(y - 1, 0); py <= std::min(y + 1, h_ - 1); ++py) {
    for (int32_t px = std::max(x - 1, 0); px <= std::min(x + 1, w_ - 1); ++px) {
      sum += Row(py)[px];
      ++count;
    }
  }
  return static_cast<uint8_t>(sum / count);
}

}  // namespace qz::fpalgo
