// Sums of per-pixel values over the (2r + 1) x (2r + 1) window around every
// pixel, clipped to the image, kept as running column and row sums so that the
// cost per pixel does not depend on r. Only the rows inside the current window
// are kept.
#ifndef QZ_FPSCAN_ALGO_WINDOW_SUMS_H_
#define QZ_FPSCAN_ALGO_WINDOW_SUMS_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fpscan/algo/divider.h"

namespace qz::fpalgo {

// The window sums of one image row, handed to the caller's emit function.
template <int kChannels>
class WindowRow {
 public:
  int64_t Sum(int channel, int32_t x) const { return sums_[channel][static_cast<size_t>(x)]; }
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

 private:
  template <typename Value, int kC>
  friend class WindowSums;

  int64_t Columns(int32_t x) const { return std::min(x + radius_, width_ - 1) - std::max(x - radius_, 0) + 1; }

  std::array<std::vector<int64_t>, kChannels> sums_;
  int64_t rows_in_ = 0;
  int32_t radius_ = 0;
  int32_t width_ = 0;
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
template <typename Value, int kChannels>
class WindowSums {
  // A column of at most 8192 values of 16 bits sums to less than 2^31.
  static_assert(sizeof(Value) <= 2);

 public:
  WindowSums(int32_t width, int32_t height, int32_t radius)
      : width_(width), height_(height), radius_(std::clamp(radius, 0, std::max(width, height))) {
    ring_rows_ = std::min(height_, 2 * radius_ + 1);
    for (int c = 0; c < kChannels; ++c) {
      ring_[c].assign(static_cast<size_t>(ring_rows_) * static_cast<size_t>(width_), 0);
      column_sums_[c].assign(static_cast<size_t>(width_), 0);
      row_.sums_[c].assign(static_cast<size_t>(width_), 0);
    }
    row_.radius_ = radius_;
    row_.width_ = width_;
    for (int32_t x = 0; x < width_; ++x) column_dividers_.emplace_back(static_cast<uint32_t>(row_.Columns(x)));
    row_.column_dividers_ = &column_dividers_;
  }

  template <typename Fill, typename Emit>
  void Run(Fill&& fill, Emit&& emit) {
    if (width_ <= 0 || height_ <= 0) return;
    const int32_t first_rows = std::min(radius_, height_ - 1);
    for (int32_t k = 0; k <= first_rows; ++k) AddRow(k, fill);
    for (int32_t y = 0; y < height_; ++y) {
      row_.rows_in_ = std::min(y + radius_, height_ - 1) - std::max(y - radius_, 0) + 1;
      const int64_t largest_sum = row_.rows_in_ * (2 * int64_t{radius_} + 1) * std::numeric_limits<Value>::max();
      row_.dividers_fit_ = largest_sum < Divider::kNumeratorLimit;
      if (row_.dividers_fit_) {
        row_.row_divider_ = Divider(static_cast<uint32_t>(row_.rows_in_));
        row_.whole_row_divider_ = Divider(static_cast<uint32_t>(row_.rows_in_ * (2 * radius_ + 1)));
      }
      for (int c = 0; c < kChannels; ++c) SlideAlongRow(c);
      emit(y, static_cast<const WindowRow<kChannels>&>(row_));
      if (y - radius_ >= 0) SubtractRow(y - radius_);
      if (y + radius_ + 1 < height_) AddRow(y + radius_ + 1, fill);
    }
  }

 private:
  Value* RingRow(int c, int32_t k) {
    return ring_[c].data() + static_cast<size_t>(k % ring_rows_) * static_cast<size_t>(width_);
  }

  template <typename Fill>
  void AddRow(int32_t k, Fill& fill) {
    std::array<Value*, kChannels> values;
    for (int c = 0; c < kChannels; ++c) values[c] = RingRow(c, k);
    fill(k, values);
    for (int c = 0; c < kChannels; ++c) {
      for (int32_t x = 0; x < width_; ++x) column_sums_[c][static_cast<size_t>(x)] += values[c][x];
    }
  }

  void SubtractRow(int32_t k) {
    for (int c = 0; c < kChannels; ++c) {
      const Value* values = RingRow(c, k);
      for (int32_t x = 0; x < width_; ++x) column_sums_[c][static_cast<size_t>(x)] -= values[x];
    }
  }

  void SlideAlongRow(int c) {
    const int32_t* columns = column_sums_[c].data();
    int64_t* out = row_.sums_[c].data();
    int64_t sum = 0;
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

  int32_t width_;
  int32_t height_;
  int32_t radius_;
  int32_t ring_rows_ = 0;
  std::array<std::vector<Value>, kChannels> ring_;
  std::array<std::vector<int32_t>, kChannels> column_sums_;
  std::vector<Divider> column_dividers_;
  WindowRow<kChannels> row_;
};

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_WINDOW_SUMS_H_
