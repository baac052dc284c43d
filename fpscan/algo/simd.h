// The vector paths of the image stages and of the matcher's pair screen:
// which instruction set runs them, chosen once at run time (SSE2, which every
// x86-64 processor has, or AVX2 when the processor offers it), and the lane
// types and helpers the vector kernels are written in. Every vector path
// computes the same integers as the scalar code it replaces, so the choice
// never changes a result.
//
// A kernel is written once, in GCC vector extensions, as an always-inline
// template over the native vector width in bytes (16 for SSE2, 32 for AVX2)
// and instantiated in two entry points, the AVX2 one marked QZ_TARGET_AVX2;
// kernels call nothing that is not inlined into them, so no AVX2 instruction
// leaks into code the SSE2 path runs. (Intrinsics of wider sets cannot be
// used in such templates; SSE2 ones can.) Where only AVX2's own instructions
// make a kernel pay (a widening load, byte shuffles), it is written for AVX2
// alone in a QZ_TARGET_AVX2 function and the other levels run the scalar code.
#ifndef QZ_FPSCAN_ALGO_SIMD_H_
#define QZ_FPSCAN_ALGO_SIMD_H_

#include <cstdint>
#include <cstring>
#include <span>

namespace qz::fpalgo {

enum class SimdLevel : uint8_t { kScalar, kSse2, kAvx2 };

// The scalar path and every vector level this processor runs, in that order.
std::span<const SimdLevel> AvailableSimdLevels();

// The level the stages use: the best this processor runs, unless a
// ScopedSimdLevel chose another.
SimdLevel ActiveSimdLevel();

// Makes the stages use `level` (one the processor runs) while it lives; for
// tests that compare the paths on whole stages. Not for concurrent use.
class ScopedSimdLevel {
 public:
  explicit ScopedSimdLevel(SimdLevel level);
  ~ScopedSimdLevel();
  ScopedSimdLevel(const ScopedSimdLevel&) = delete;
  ScopedSimdLevel& operator=(const ScopedSimdLevel&) = delete;

 private:
  SimdLevel previous_;
};

const char* SimdLevelName(SimdLevel level);

#if defined(__x86_64__) || defined(__i386__)
#define QZ_SIMD_X86 1
#define QZ_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define QZ_SIMD_X86 0
#define QZ_TARGET_AVX2
#endif

// The lane templates pass vectors wider than the SSE2 registers between
// always-inlined functions; no such vector crosses a real call, so the ABI
// note on them does not apply. Files of kernels say the same after their includes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#define QZ_SIMD_INLINE [[gnu::always_inline]] inline
// After a lambda's parameter list.
#define QZ_SIMD_INLINE_LAMBDA __attribute__((always_inline))

// Native lanes of kBytes bytes: 16 (SSE2) or 32 (AVX2). Compares and selects
// must stay at this width: the compiler splits wider arithmetic over several
// registers but does wider compares a lane at a time.
template <int kBytes>
struct Lanes {
  // (typedef: GCC drops the attribute from a dependent alias declaration.)
  typedef uint8_t U8 __attribute__((vector_size(kBytes)));
  typedef uint16_t U16 __attribute__((vector_size(kBytes)));
  typedef int32_t I32 __attribute__((vector_size(kBytes)));
  typedef uint32_t U32 __attribute__((vector_size(kBytes)));
  typedef float F32 __attribute__((vector_size(kBytes)));
  // As many doubles as I32 has lanes.
  typedef double F64 __attribute__((vector_size(2 * kBytes)));
  // As many 16-bit lanes as U8 has lanes.
  typedef uint16_t WideU16 __attribute__((vector_size(2 * kBytes)));

  static constexpr int kI32 = kBytes / 4;
  static constexpr int kU8 = kBytes;
};

// Sixteen pixels at a time, for loading and storing rows of bytes and of
// 32-bit values: the compiler splits additions and multiplications of a block
// over as many native registers as it takes, and converts between the widths
// one step at a time, which both compilers turn into packs and unpacks.
inline constexpr int32_t kBlockPixels = 16;
typedef uint8_t BlockU8 __attribute__((vector_size(16)));
typedef uint16_t BlockU16 __attribute__((vector_size(32)));
typedef int32_t BlockI32 __attribute__((vector_size(64)));

template <typename V, typename T>
QZ_SIMD_INLINE V LoadLanes(const T* from) {
  V v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

template <typename V, typename T>
QZ_SIMD_INLINE void StoreLanes(T* to, V v) {
  std::memcpy(to, &v, sizeof v);
}

QZ_SIMD_INLINE BlockI32 WidenBlock(BlockU8 v) {
  return __builtin_convertvector(__builtin_convertvector(v, BlockU16), BlockI32);
}
QZ_SIMD_INLINE BlockI32 WidenBlock(BlockU16 v) {
  return __builtin_convertvector(v, BlockI32);
}

// The low 8 bits of every lane.
QZ_SIMD_INLINE BlockU8 NarrowBlock(BlockI32 v) {
  return __builtin_convertvector(__builtin_convertvector(v, BlockU16), BlockU8);
}

// n / d truncated toward zero in every lane, as the scalar division gives it,
// for |n| and |d| below 2^31 and d != 0: the quotient of doubles is correctly
// rounded, and rounding never carries a quotient that is not whole past the
// next whole number (that would take |n| of 2^53 or more), so truncating it
// gives the integer quotient.
template <int kBytes>
QZ_SIMD_INLINE typename Lanes<kBytes>::I32 DivideLanes(typename Lanes<kBytes>::I32 n, typename Lanes<kBytes>::I32 d) {
  using L = Lanes<kBytes>;
  return __builtin_convertvector(
      __builtin_convertvector(n, typename L::F64) / __builtin_convertvector(d, typename L::F64), typename L::I32);
}

// The same for n and d from 0 to below 2^24, which singles hold exactly: the
// rounding error of the quotient, at most n / d * 2^-24, stays below the 1 / d
// that separates a quotient that is not whole from the next whole number.
template <int kBytes>
QZ_SIMD_INLINE typename Lanes<kBytes>::I32 DivideSmallLanes(typename Lanes<kBytes>::I32 n,
                                                            typename Lanes<kBytes>::I32 d) {
  using L = Lanes<kBytes>;
  return __builtin_convertvector(
      __builtin_convertvector(n, typename L::F32) / __builtin_convertvector(d, typename L::F32), typename L::I32);
}

// A block of 32-bit lanes as native parts, and back.
template <int kBytes>
struct BlockParts {
  static constexpr int kCount = kBlockPixels / Lanes<kBytes>::kI32;
  typename Lanes<kBytes>::I32 part[kCount];
};
template <int kBytes>
QZ_SIMD_INLINE BlockParts<kBytes> SplitBlock(BlockI32 v) {
  BlockParts<kBytes> parts;
  std::memcpy(&parts, &v, sizeof v);
  return parts;
}
template <int kBytes>
QZ_SIMD_INLINE BlockI32 JoinBlock(const BlockParts<kBytes>& parts) {
  BlockI32 v;
  std::memcpy(&v, &parts, sizeof v);
  return v;
}

// Lane j holds j.
template <typename I32>
QZ_SIMD_INLINE I32 LaneIndices() {
  I32 v{};
  for (int j = 0; j < static_cast<int>(sizeof(I32) / sizeof(int32_t)); ++j) v[j] = j;
  return v;
}

#pragma GCC diagnostic pop

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_SIMD_H_
