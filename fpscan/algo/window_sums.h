// Sums of per-pixel values over the (2r + 1) x (2r + 1) window around every
// pixel, clipped to the image, kept as running column and row sums so that the
// cost per pixel does not depend on r. Only the rows inside the current window
// are kept. Windows whose sums fit 32 bits (all the extraction's) run their
// row work in vector lanes.
#ifndef QZ_FPSCAN_ALGO_WINDOW_SUMS_H_
#define QZ_FPSCAN_ALGO_WINDOW_SUMS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "fpscan/algo/divider.h"
#include "fpscan/algo/simd.h"

namespace qz::fpalgo {

// The row work of windows with 32-bit sums, at the given level.
namespace window_rows {

// columns[x] += entering[x] - leaving[x] for x < width; either row may be null.
void UpdateColumns(int32_t* columns, const uint8_t* entering, const uint8_t* leaving, int32_t width, SimdLevel level);
void UpdateColumns(int32_t* columns, const uint16_t* entering, const uint16_t* leaving, int32_t width, SimdLevel level);

// out[x] = columns[max(x - r, 0)] + .. + columns[min(x + r, width - 1)], each
// sum fitting 32 bits. `columns` is padded: columns[-r - 1 .. -1] and
// columns[width .. width + r - 1] are 0.
void SlideColumns(const int32_t* columns, int32_t width, int32_t radius, int32_t* out, SimdLevel level);

// out[x] = sums[x] / (rows * the columns of the window at x clipped to the
// width), truncated; every quotient must fit a byte.
void DivideByWindow(const int32_t* sums, int32_t width, int32_t radius, int32_t rows, uint8_t* out, SimdLevel level);

}  // namespace window_rows

// The window sums of one image row, handed to the caller's emit function.
template <int kChannels, typename SumType = int64_t>
class WindowRow {
 public:
  int64_t Sum(int channel, int32_t x) const { return sums_[channel][static_cast<size_t>(x)]; }
  // The sums of one channel for columns 0..width - 1.
  const SumType* Sums(int channel) const { return sums_[channel].data(); }
  // The number of image pixels in the clipped window around (x, y).
  int64_t Count(int32_t x) const { return rows_in_ * Columns(x); }
  // The truncated mean Sum / Count. The sum is divided by the window's rows
  // and that quotient by its columns, which truncates to the same number,
  // each by a precomputed divider while the sums stay below 2^31.
  int64_t Mean(int channel, int32_t x) const {
    const int64_t sum = Sum(channel, x);
    if (!dividers_fit_) return sum / Count(x);
    if (x >= radius_ && x < width_ - radius_) return whole_row_divider_(static_cast<uint32_t>(sum));
    return (*column_dividers_)[static_cast<size_t>(x)](row_divider_(static_cast<uint32_t>(sum)));
  }
  // Mean(channel, x) for every column, for values of 8 bits.
  void Means(int channel, uint8_t* out) const {
    if constexpr (std::is_same_v<SumType, int32_t>) {
      window_rows::DivideByWindow(Sums(channel), width_, radius_, static_cast<int32_t>(rows_in_), out, level_);
    } else {
      for (int32_t x = 0; x < width_; ++x) out[x] = static_cast<uint8_t>(Mean(channel, x));
    }
  }

 private:
  template <typename Value, int kC, typename S>
  friend class WindowSums;

  int64_t Columns(int32_t x) const { return std::min(x + radius_, width_ - 1) - std::max(x - radius_, 0) + 1; }

  std::array<std::vector<SumType>, kChannels> sums_;
  int64_t rows_in_ = 0;
  int32_t radius_ = 0;
  int32_t width_ = 0;
  SimdLevel level_ = SimdLevel::kScalar;
  bool dividers_fit_ = false;
  Divider row_divider_;
  Divider whole_row_divider_;  // rows * (2r + 1), for windows clipped by no side
  const std::vector<Divider>* column_dividers_ = nullptr;
};

// Run(fill, emit): fill(k, values) writes the kChannels value rows of image
// row k (values[c][x]); emit(y, row) receives the window sums of row y. Rows
// are filled once each, in order; fill(k) comes after emit(k - r - 1), so an
// in-place filter may overwrite row y in emit(y) as long as filling row k
// reads rows k - r.. only. Every row k <= y + r is filled before emit(y).
// SumType may be int32_t when no window sum can leave it (Fits32).
template <typename Value, int kChannels, typename SumType = int64_t>
class WindowSums {
  // A column of at most 8192 values of 16 bits sums to less than 2^31.
  static_assert(sizeof(Value) <= 2);
  static constexpr bool kNarrow = std::is_same_v<SumType, int32_t>;

 public:
  // Whether every window sum of an image of this size fits 32 bits.
  static bool Fits32(int32_t width, int32_t height, int32_t radius) {
    const int64_t side = 2 * int64_t{std::max(radius, 0)} + 1;
    return std::min<int64_t>(side, width) * std::min<int64_t>(side, height) * std::numeric_limits<Value>::max() <
           (int64_t{1} << 31);
  }

  WindowSums(int32_t width, int32_t height, int32_t radius)
      : width_(width), height_(height), radius_(std::clamp(radius, 0, std::max(width, height))) {
    // One row more than a window holds, so that the row entering the window
    // never takes the place of the one leaving it.
    ring_rows_ = std::min(height_, 2 * radius_ + 2);
    for (int c = 0; c < kChannels; ++c) {
      ring_[c].assign(static_cast<size_t>(ring_rows_) * static_cast<size_t>(width_), 0);
      // Zeros either side, so that sliding along a row needs no clipping.
      column_sums_[c].assign(static_cast<size_t>(width_) + 2 * static_cast<size_t>(radius_) + 1, 0);
      row_.sums_[c].assign(static_cast<size_t>(width_), 0);
    }
    row_.radius_ = radius_;
    row_.width_ = width_;
    row_.level_ = level_;
    if constexpr (!kNarrow) {
      for (int32_t x = 0; x < width_; ++x) column_dividers_.emplace_back(static_cast<uint32_t>(row_.Columns(x)));
      row_.column_dividers_ = &column_dividers_;
    }
  }

  template <typename Fill, typename Emit>
  void Run(Fill&& fill, Emit&& emit) {
    if (width_ <= 0 || height_ <= 0) return;
    const int32_t first_rows = std::min(radius_, height_ - 1);
    for (int32_t k = 0; k <= first_rows; ++k) Update(k, -1, fill);
    for (int32_t y = 0; y < height_; ++y) {
      row_.rows_in_ = std::min(y + radius_, height_ - 1) - std::max(y - radius_, 0) + 1;
      if constexpr (!kNarrow) {
        const int64_t largest_sum = row_.rows_in_ * (2 * int64_t{radius_} + 1) * std::numeric_limits<Value>::max();
        row_.dividers_fit_ = largest_sum < Divider::kNumeratorLimit;
        if (row_.dividers_fit_) {
          row_.row_divider_ = Divider(static_cast<uint32_t>(row_.rows_in_));
          row_.whole_row_divider_ = Divider(static_cast<uint32_t>(row_.rows_in_ * (2 * radius_ + 1)));
        }
      }
      for (int c = 0; c < kChannels; ++c) SlideAlongRow(c);
      emit(y, static_cast<const WindowRow<kChannels, SumType>&>(row_));
      const int32_t entering = y + radius_ + 1 < height_ ? y + radius_ + 1 : -1;
      const int32_t leaving = y - radius_ >= 0 ? y - radius_ : -1;
      if (entering >= 0 || leaving >= 0) Update(entering, leaving, fill);
    }
  }

 private:
  Value* RingRow(int c, int32_t k) {
    return ring_[c].data() + static_cast<size_t>(k % ring_rows_) * static_cast<size_t>(width_);
  }

  // Fills row `entering` and adds it to the column sums, and takes row
  // `leaving` off them (each when not negative).
  template <typename Fill>
  void Update(int32_t entering, int32_t leaving, Fill& fill) {
    if (entering >= 0) {
      std::array<Value*, kChannels> values;
      for (int c = 0; c < kChannels; ++c) values[c] = RingRow(c, entering);
      fill(entering, values);
    }
    for (int c = 0; c < kChannels; ++c) {
      window_rows::UpdateColumns(Columns(c), entering >= 0 ? RingRow(c, entering) : nullptr,
                                 leaving >= 0 ? RingRow(c, leaving) : nullptr, width_, level_);
    }
  }

  // The column sums of channel c, from column 0.
  int32_t* Columns(int c) { return column_sums_[c].data() + radius_ + 1; }

  void SlideAlongRow(int c) {
    const int32_t* columns = Columns(c);
    SumType* out = row_.sums_[c].data();
    if constexpr (kNarrow) {
      window_rows::SlideColumns(columns, width_, radius_, out, level_);
    } else {
      SumType sum = 0;
      for (int32_t x = 0; x <= std::min(radius_, width_ - 1); ++x) sum += columns[x];
      // Column x + r + 1 enters while it lies in the image, column x - r leaves
      // once it did: three stretches of x with fixed steps.
      const int32_t enter_end = std::max(width_ - radius_ - 1, 0);
      const int32_t leave_begin = std::min(radius_, width_);
      int32_t x = 0;
      for (; x < std::min(enter_end, leave_begin); ++x) {
        out[x] = sum;
        sum += columns[x + radius_ + 1];
      }
      for (; x < enter_end; ++x) {
        out[x] = sum;
        sum += columns[x + radius_ + 1] - columns[x - radius_];
      }
      for (; x < leave_begin; ++x) out[x] = sum;
      for (; x < width_; ++x) {
        out[x] = sum;
        sum -= columns[x - radius_];
      }
    }
  }

  int32_t width_;
  int32_t height_;
  int32_t radius_;
  int32_t ring_rows_ = 0;
  SimdLevel level_ = ActiveSimdLevel();
  std::array<std::vector<Value>, kChannels> ring_;
  std::array<std::vector<int32_t>, kChannels> column_sums_;
  std::vector<Divider> column_dividers_;
  WindowRow<kChannels, SumType> row_;
};

// Runs the window with 32-bit sums when they fit, else with 64-bit ones;
// `emit` takes either row type.
template <typename Value, int kChannels, typename Fill, typename Emit>
void RunWindowSums(int32_t width, int32_t height, int32_t radius, Fill&& fill, Emit&& emit) {
  if (WindowSums<Value, kChannels, int32_t>::Fits32(width, height, radius)) {
    WindowSums<Value, kChannels, int32_t>(width, height, radius).Run(fill, emit);
  } else {
    WindowSums<Value, kChannels>(width, height, radius).Run(fill, emit);
  }
}

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_WINDOW_SUMS_H_
