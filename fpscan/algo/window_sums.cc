/*
 * Turns rows of pixel values into a row of box-window means in three steps, each feeding the next:
 * UpdateColumns moves the per-column sums down the image, SlideColumns slides the window along
 * them, and DivideByWindow divides by the clipped window's pixel count. Nothing is kept here
 * between calls; the running state is the caller's `columns`, which SlideColumns needs padded with
 * radius + 1 zeros before the first column and radius zeros after the last. `level` picks a
 * scalar, SSE2 or AVX2 kernel, and the vector kernels finish the end of a row one pixel at a time.
 */
#include "fpscan/algo/window_sums.h"

#include <type_traits>

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo::window_rows {
namespace {

// A null row means that none enters or leaves, as near the top and bottom of an image; with both
// null the sums stay as they are. A column at 500 with 20 entering and 35 leaving becomes 485.
// `from` lets the block version hand over its tail.
template <typename Value>
void UpdateColumnsScalar(int32_t* columns, const Value* entering, const Value* leaving, int32_t from, int32_t width) {
  if (entering != nullptr && leaving != nullptr) {
    for (int32_t x = from; x < width; ++x) columns[x] += int32_t{entering[x]} - int32_t{leaving[x]};
  } else if (entering != nullptr) {
    for (int32_t x = from; x < width; ++x) columns[x] += entering[x];
  } else if (leaving != nullptr) {
    for (int32_t x = from; x < width; ++x) columns[x] -= leaving[x];
  }
}

template <typename Value>
QZ_SIMD_INLINE void UpdateColumnsBlocks(int32_t* columns, const Value* entering, const Value* leaving, int32_t width) {
  using Values = std::conditional_t<sizeof(Value) == 1, BlockU8, BlockU16>;
  // A null row loads as zeros, so one expression in the loop serves all the cases that the scalar
  // version branches on.
  auto load = [](const Value* row, int32_t x) QZ_SIMD_INLINE_LAMBDA {
    return row == nullptr ? BlockI32{} : WidenBlock(LoadLanes<Values>(row + x));
  };
  int32_t x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    StoreLanes(columns + x, LoadLanes<BlockI32>(columns + x) + load(entering, x) - load(leaving, x));
  }
  UpdateColumnsScalar(columns, entering, leaving, x, width);
}

// Inclusive prefix sums within the lanes (4 or 8 of them).
template <typename U>
QZ_SIMD_INLINE U ScanLanes(U v) {
  // Each step adds the vector shifted up by 1, 2 and, with 8 lanes, 4 places, zeros moving in from
  // below; indices below the lane count pick from `zero`. {1, 2, 3, 4} becomes {1, 3, 5, 7}, then
  // {1, 3, 6, 10}.
  const U zero{};
  if constexpr (sizeof(U) == 16) {
    v += __builtin_shufflevector(zero, v, 3, 4, 5, 6);
    v += __builtin_shufflevector(zero, v, 2, 3, 4, 5);
  } else {
    v += __builtin_shufflevector(zero, v, 7, 8, 9, 10, 11, 12, 13, 14);
    v += __builtin_shufflevector(zero, v, 6, 7, 8, 9, 10, 11, 12, 13);
    v += __builtin_shufflevector(zero, v, 4, 5, 6, 7, 8, 9, 10, 11);
  }
  return v;
}

// The last lane in every lane.
template <typename U>
QZ_SIMD_INLINE U LastLane(U v) {
  if constexpr (sizeof(U) == 16) {
    return __builtin_shufflevector(v, v, 3, 3, 3, 3);
  } else {
    return __builtin_shufflevector(v, v, 7, 7, 7, 7, 7, 7, 7, 7);
  }
}

// The sum of the window at x = -1, where the recurrence below starts.
inline uint32_t SumBeforeFirst(const int32_t* columns, int32_t width, int32_t radius) {
  uint32_t sum = 0;
  // At x = -1 only columns 0..radius - 1 lie in the image. With radius 2 and columns 5, 7, 9 this
  // gives 12, and the first step of the recurrence adds 9 and subtracts a padding zero for 21 at x
  // = 0.
  for (int32_t k = 0; k < std::min(radius, width); ++k) sum += static_cast<uint32_t>(columns[k]);
  return sum;
}

// out[x] = out[x - 1] + columns[x + r] - columns[x - r - 1], the columns past
// either end being the zeros of the padding. Sums are taken modulo 2^32:
// every window's sum fits.
void SlideColumnsScalar(const int32_t* columns, int32_t width, int32_t radius, int32_t* out) {
  uint32_t sum = SumBeforeFirst(columns, width, radius);
  for (int32_t x = 0; x < width; ++x) {
    sum += static_cast<uint32_t>(columns[x + radius]) - static_cast<uint32_t>(columns[x - radius - 1]);
    out[x] = static_cast<int32_t>(sum);
  }
}

// The same recurrence a group of lanes at a time: the steps of a group are
// scanned on their own, and only the addition of each group's total chains
// one group to the next.
template <int kBytes>
QZ_SIMD_INLINE void SlideColumnsLanes(const int32_t* columns, int32_t width, int32_t radius, int32_t* out) {
  using U = typename Lanes<kBytes>::U32;
  constexpr int32_t kStep = Lanes<kBytes>::kI32;
  // Adding a scalar to a vector puts it in every lane, so each lane starts from the sum left of
  // the group.
  U before = U{} + SumBeforeFirst(columns, width, radius);
  int32_t x = 0;
  for (; x + kStep <= width; x += kStep) {
    const U steps = LoadLanes<U>(columns + x + radius) - LoadLanes<U>(columns + x - radius - 1);
    const U scanned = ScanLanes(steps);
    StoreLanes(out + x, scanned + before);
    // The last lane of `scanned` is the change over the whole group, so `before` becomes the
    // window sum at the group's last x.
    before += LastLane(scanned);
  }
  // The tail resumes from the last sum stored; a row narrower than one group has stored none and
  // starts from the initial sum.
  uint32_t sum = x > 0 ? static_cast<uint32_t>(out[x - 1]) : before[0];
  for (; x < width; ++x) {
    sum += static_cast<uint32_t>(columns[x + radius]) - static_cast<uint32_t>(columns[x - radius - 1]);
    out[x] = static_cast<int32_t>(sum);
  }
}

void DivideByWindowScalar(const int32_t* sums, int32_t from, int32_t width, int32_t radius, int32_t rows,
                          uint8_t* out) {
  for (int32_t x = from; x < width; ++x) {
    // With width 10 and radius 2 the window has 3 columns at x = 0, 5 at x = 5 and 3 at x = 9. It
    // has at least one for every x in the row, so the divisor is nonzero as long as `rows` is at
    // least 1.
    const int32_t columns = std::min(x + radius, width - 1) - std::max(x - radius, 0) + 1;
    out[x] = static_cast<uint8_t>(sums[x] / (rows * columns));
  }
}

template <int kBytes, bool kSmall>
QZ_SIMD_INLINE void DivideByWindowBlocks(const int32_t* sums, int32_t width, int32_t radius, int32_t rows,
                                         uint8_t* out) {
  using I = typename Lanes<kBytes>::I32;
  constexpr int32_t kStep = Lanes<kBytes>::kI32;
  int32_t x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    BlockParts<kBytes> means;
    for (int32_t p = 0; p < BlockParts<kBytes>::kCount; ++p) {
      const I column = LaneIndices<I>() + (x + p * kStep);
      const I right = column + radius, left = column - radius;
      // The scalar version's clipped count, with lane-wise selects in place of min and max. It
      // must stay equal to that one, or means would change where the blocks end and the tail
      // begins.
      const I count = rows * ((right < width - 1 ? right : width - 1) - (left > 0 ? left : 0) + 1);
      const I sum = LoadLanes<I>(sums + x + p * kStep);
      means.part[p] = kSmall ? DivideSmallLanes<kBytes>(sum, count) : DivideLanes<kBytes>(sum, count);
    }
    StoreLanes(out + x, NarrowBlock(JoinBlock(means)));
  }
  DivideByWindowScalar(sums, x, width, radius, rows, out);
}

// Means of bytes over windows of fewer than 2^24 / 255 pixels have sums below 2^24.
template <int kBytes>
QZ_SIMD_INLINE void DivideByWindowAt(const int32_t* sums, int32_t width, int32_t radius, int32_t rows, uint8_t* out) {
  // `rows` is already clipped by the caller, so only the width is capped here. A 255 x 255 window
  // gives 255 * 65025 = 16581375, below 2^24 = 16777216, and takes the small division; 257 x 257
  // gives 16842495 and does not. The 64-bit products keep the test itself from overflowing.
  const int64_t largest_count = int64_t{rows} * std::min<int64_t>(2 * int64_t{radius} + 1, width);
  if (255 * largest_count < (int64_t{1} << 24)) {
    DivideByWindowBlocks<kBytes, true>(sums, width, radius, rows, out);
  } else {
    DivideByWindowBlocks<kBytes, false>(sums, width, radius, rows, out);
  }
}

#if QZ_SIMD_X86
template <typename Value>
void UpdateColumnsSse2(int32_t* columns, const Value* entering, const Value* leaving, int32_t width) {
  UpdateColumnsBlocks(columns, entering, leaving, width);
}
// The block code is the same as for SSE2; inlining it into a function with this target is what
// lets it use AVX2 instructions. Call it only at level kAvx2, since a processor without them would
// fault.
template <typename Value>
QZ_TARGET_AVX2 void UpdateColumnsAvx2(int32_t* columns, const Value* entering, const Value* leaving, int32_t width) {
  UpdateColumnsBlocks(columns, entering, leaving, width);
}
void SlideColumnsSse2(const int32_t* columns, int32_t width, int32_t radius, int32_t* out) {
  SlideColumnsLanes<16>(columns, width, radius, out);
}
QZ_TARGET_AVX2 void SlideColumnsAvx2(const int32_t* columns, int32_t width, int32_t radius, int32_t* out) {
  SlideColumnsLanes<32>(columns, width, radius, out);
}
void DivideByWindowSse2(const int32_t* sums, int32_t width, int32_t radius, int32_t rows, uint8_t* out) {
  DivideByWindowAt<16>(sums, width, radius, rows, out);
}
QZ_TARGET_AVX2 void DivideByWindowAvx2(const int32_t* sums, int32_t width, int32_t radius, int32_t rows, uint8_t* out) {
  DivideByWindowAt<32>(sums, width, radius, rows, out);
}
#endif

template <typename Value>
void UpdateColumnsAt(int32_t* columns, const Value* entering, const Value* leaving, int32_t width, SimdLevel level) {
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return UpdateColumnsAvx2(columns, entering, leaving, width);
  if (level == SimdLevel::kSse2) return UpdateColumnsSse2(columns, entering, leaving, width);
#endif
  (void)level;
  UpdateColumnsScalar(columns, entering, leaving, 0, width);
}

}  // namespace

void UpdateColumns(int32_t* columns, const uint8_t* entering, const uint8_t* leaving, int32_t width, SimdLevel level) {
  UpdateColumnsAt(columns, entering, leaving, width, level);
}

void UpdateColumns(int32_t* columns, const uint16_t* entering, const uint16_t* leaving, int32_t width,
                   SimdLevel level) {
  UpdateColumnsAt(columns, entering, leaving, width, level);
}

void SlideColumns(const int32_t* columns, int32_t width, int32_t radius, int32_t* out, SimdLevel level) {
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return SlideColumnsAvx2(columns, width, radius, out);
  if (level == SimdLevel::kSse2) return SlideColumnsSse2(columns, width, radius, out);
#endif
  (void)level;
  SlideColumnsScalar(columns, width, radius, out);
}

void DivideByWindow(const int32_t* sums, int32_t width, int32_t radius, int32_t rows, uint8_t* out, SimdLevel level) {
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) return DivideByWindowAvx2(sums, width, radius, rows, out);
  if (level == SimdLevel::kSse2) return DivideByWindowSse2(sums, width, radius, rows, out);
#endif
  (void)level;
  DivideByWindowScalar(sums, 0, width, radius, rows, out);
}

}  // namespace qz::fpalgo::window_rows
