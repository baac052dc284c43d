#include "fpscan/algo/oriented_pass.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if QZ_SIMD_X86
#include <emmintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo {
namespace {

constexpr uint8_t kFirstMeanCode = 120;

// Every tap inside the image: the divisor is the kernel's total, and the sum
// (at most 112211 * 255) fits 32 bits. Taps past the kernel's count weigh 0.
uint8_t InteriorValue(const FlatKernel& kernel, const uint8_t* p) {
  uint32_t sum = kernel.centre * p[0];
#pragma GCC unroll 15
  for (size_t i = 0; i < kKernelMaxTaps; ++i) {
    const ptrdiff_t offset = kernel.offsets[i];
    sum += kernel.weights[i] * static_cast<uint32_t>(p[offset] + p[-offset]);
  }
  return static_cast<uint8_t>(sum / kKernelTotal);
}

uint8_t InteriorMean(const uint8_t* p, ptrdiff_t stride) {
  int32_t sum = 0;
  for (ptrdiff_t dy : {-stride, ptrdiff_t{0}, stride}) sum += p[dy - 1] + p[dy] + p[dy + 1];
  return static_cast<uint8_t>(sum / 9);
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
// Bit j set when byte j of the mask is set (bytes hold 0 or all ones).
template <typename U8>
QZ_SIMD_INLINE uint32_t MaskBits(U8 mask) {
  uint32_t bits = 0;
  for (size_t half = 0; half < sizeof(U8) / 16; ++half) {
    __m128i part;
    std::memcpy(&part, reinterpret_cast<const char*>(&mask) + 16 * half, 16);
    bits |= static_cast<uint32_t>(_mm_movemask_epi8(part)) << (16 * half);
  }
  return bits;
}

// A block of pixels as one native vector of bytes, worked on in four phases
// of 32-bit lanes: lane j of phase k holds pixel 4j + k. Splitting and
// joining take masks and shifts only, no shuffles.
template <int kBytes>
struct Phases {
  using L = Lanes<kBytes>;
  using U8 = typename L::U8;
  using U16 = typename L::U16;
  using U32 = typename L::U32;
  U32 phase[4];

  // The pixels of p + offset plus those of p - offset.
  QZ_SIMD_INLINE static Phases TapPair(const uint8_t* p, ptrdiff_t offset) {
    const U16 a = (U16)LoadLanes<U8>(p + offset), b = (U16)LoadLanes<U8>(p - offset);
    const U32 even = (U32)((a & 0xFF) + (b & 0xFF)), odd = (U32)((a >> 8) + (b >> 8));
    return {{even & 0xFFFF, odd & 0xFFFF, even >> 16, odd >> 16}};
  }
  QZ_SIMD_INLINE static Phases Of(const uint8_t* p) {
    const U32 v = LoadLanes<U32>(p);
    return {{v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24}};
  }
  // The low byte of every lane, back in pixel order.
  QZ_SIMD_INLINE U8 Join() const { return (U8)(phase[0] | (phase[1] << 8) | (phase[2] << 16) | (phase[3] << 24)); }
};

template <int kBytes>
QZ_SIMD_INLINE typename Lanes<kBytes>::U8 KernelBlock(const FlatKernel& kernel, const uint8_t* p) {
  Phases<kBytes> sum = Phases<kBytes>::Of(p);
  for (auto& phase : sum.phase) phase *= kernel.centre;
  for (int32_t i = 0; i < kernel.count; ++i) {
    const Phases<kBytes> pair = Phases<kBytes>::TapPair(p, kernel.offsets[static_cast<size_t>(i)]);
    const uint32_t weight = kernel.weights[static_cast<size_t>(i)];
    for (int k = 0; k < 4; ++k) sum.phase[k] += pair.phase[k] * weight;
  }
  for (auto& phase : sum.phase) phase /= static_cast<uint32_t>(kKernelTotal);
  return sum.Join();
}

// The 3 x 3 means, in 16-bit lanes of the even and the odd pixels.
template <int kBytes>
QZ_SIMD_INLINE typename Lanes<kBytes>::U8 MeanBlock(const uint8_t* p, ptrdiff_t stride) {
  using L = Lanes<kBytes>;
  using U16 = typename L::U16;
  U16 even{}, odd{};
  for (ptrdiff_t dy : {-stride, ptrdiff_t{0}, stride}) {
    for (ptrdiff_t dx : {-1, 0, 1}) {
      const U16 v = (U16)LoadLanes<typename L::U8>(p + dy + dx);
      even += v & 0xFF;
      odd += v >> 8;
    }
  }
  return (typename L::U8)(even / 9 | (odd / 9) << 8);
}

// Each block is smoothed once for every kernel its codes name, and each
// result kept where its code stands.
template <int kBytes>
QZ_SIMD_INLINE void SmoothInteriorBlocks(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride,
                                         const uint8_t* codes, int32_t begin, int32_t end, uint8_t* out) {
  using U8 = typename Lanes<kBytes>::U8;
  constexpr int32_t kBlock = kBytes;
  if (end - begin < kBlock) {
    SmoothInteriorScalar(kernels, centre, stride, codes, begin, end, out);
    return;
  }
  // The last block ends at `end`, smoothing some pixels again from the same copies.
  for (int32_t x = begin;; x = std::min(x + kBlock, end - kBlock)) {
    const U8 block_codes = LoadLanes<U8>(codes + x);
    const uint8_t* p = centre + x;
    U8 result = LoadLanes<U8>(out + x);
    const U8 leave = block_codes == kLeavePixel;
    const U8 means = (U8)((block_codes >= kFirstMeanCode) & ~leave);
    uint32_t remaining = ~MaskBits(leave) & ((uint64_t{1} << kBlock) - 1);
    if (const uint32_t mean_bits = MaskBits(means); mean_bits != 0) {
      result = means ? MeanBlock<kBytes>(p, stride) : result;
      remaining &= ~mean_bits;
    }
    while (remaining != 0) {
      const uint8_t code = codes[x + std::countr_zero(remaining)];
      const U8 same = block_codes == code;
      result = same ? KernelBlock<kBytes>(kernels[code], p) : result;
      remaining &= ~MaskBits(same);
    }
    StoreLanes(out + x, result);
    if (x == end - kBlock) break;
  }
}

void SmoothInteriorSse2(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride, const uint8_t* codes,
                        int32_t begin, int32_t end, uint8_t* out) {
  SmoothInteriorBlocks<16>(kernels, centre, stride, codes, begin, end, out);
}

QZ_TARGET_AVX2 void SmoothInteriorAvx2(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride,
                                       const uint8_t* codes, int32_t begin, int32_t end, uint8_t* out) {
  SmoothInteriorBlocks<32>(kernels, centre, stride, codes, begin, end, out);
}
#endif

}  // namespace

void SmoothInteriorRow(const FlatKernels& kernels, const uint8_t* centre, ptrdiff_t stride, const uint8_t* codes,
                       int32_t begin, int32_t end, uint8_t* out, SimdLevel level) {
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return SmoothInteriorAvx2(kernels, centre, stride, codes, begin, end, out);
  if (level == SimdLevel::kSse2) return SmoothInteriorSse2(kernels, centre, stride, codes, begin, end, out);
#endif
  (void)level;
  SmoothInteriorScalar(kernels, centre, stride, codes, begin, end, out);
}

OrientedPass::OrientedPass(Image2D& image)
    : image_(image), w_(image.width()), h_(image.height()), kernels_(OrientedKernelTable()) {
  // Each row is kept twice, kRingRows apart, so that the 13 rows around any
  // row lie one after the other and a tap is a fixed offset from its pixel.
  ring_.resize(2 * static_cast<size_t>(kRingRows) * static_cast<size_t>(w_));
  codes_.resize(static_cast<size_t>(w_));
  for (size_t code = 0; code < kernels_.size(); ++code) {
    const OrientedKernel& kernel = kernels_[code];
    FlatKernel& flat = flat_[code];
    flat.centre = static_cast<uint32_t>(kernel.centre);
    flat.count = kernel.count;
    for (int32_t i = 0; i < kernel.count; ++i) {
      const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
      flat.offsets[static_cast<size_t>(i)] = tap.dy * static_cast<ptrdiff_t>(w_) + tap.dx;
      flat.weights[static_cast<size_t>(i)] = static_cast<uint32_t>(tap.weight);
    }
  }
}

void OrientedPass::CopyRowsFor(int32_t y) {
  for (; copied_ < h_ && copied_ <= y + kKernelReach; ++copied_) {
    std::copy_n(image_[copied_], w_, RingRow(copied_));
    std::copy_n(image_[copied_], w_, RingRow(copied_) + static_cast<ptrdiff_t>(kRingRows) * w_);
  }
}

void OrientedPass::SmoothRow(int32_t y) {
  uint8_t* out = image_[y];
  const bool interior_row = y >= kKernelReach && y < h_ - kKernelReach;
  const int32_t fast_begin = interior_row ? kKernelReach : w_;
  const int32_t fast_end = interior_row ? std::max(w_ - kKernelReach, fast_begin) : w_;
  auto edge = [&](int32_t x) {
    const uint8_t code = codes_[static_cast<size_t>(x)];
    if (code != kLeavePixel) out[x] = Value(x, y, code);
  };
  for (int32_t x = 0; x < fast_begin; ++x) edge(x);
  if (fast_begin < fast_end) {
    // Rows y - 6 .. y + 6 run on from the first copy of row y - 6.
    const uint8_t* centre =
        ring_.data() + static_cast<size_t>((y - kKernelReach) % kRingRows + kKernelReach) * static_cast<size_t>(w_);
    SmoothInteriorRow(flat_, centre, w_, codes_.data(), fast_begin, fast_end, out, level_);
  }
  for (int32_t x = std::max(fast_end, fast_begin); x < w_; ++x) edge(x);
}

uint8_t OrientedPass::Value(int32_t x, int32_t y, int32_t code) const {
  if (code >= kFirstMeanCode) return NeighbourhoodMean(x, y);
  const OrientedKernel& kernel = kernels_[static_cast<size_t>(code)];
  int64_t sum = int64_t{kernel.centre} * Row(y)[x];
  int64_t divisor = kernel.centre;
  for (int32_t i = 0; i < kernel.count; ++i) {
    const KernelTap& tap = kernel.taps[static_cast<size_t>(i)];
    for (int32_t sign : {1, -1}) {
      const int32_t px = x + sign * tap.dx, py = y + sign * tap.dy;
      if (px < 0 || px >= w_ || py < 0 || py >= h_) continue;
      sum += int64_t{tap.weight} * Row(py)[px];
      divisor += tap.weight;
    }
  }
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
