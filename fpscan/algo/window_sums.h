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
#include <vector>

namespace qz::fpalgo {

// The window sums of one image row, handed to the caller's emit function.
template <int kChannels>
class WindowRow {
 public:
  int64_t Sum(int channel, int32_t x) const { return sums_[channel][static_cast<size_t>(x)]; }
  // The number of image pixels in the clipped window around (x, y).
  int64_t Count(int32_t x) const {
    return rows_in_ * (std::min(x + radius_, width_ - 1) - std::max(x - radius_, 0) + 1);
  }

 private:
  template <typename Value, int kC>
  friend class WindowSums;

  std::array<std::vector<int64_t>, kChannels> sums_;
  int64_t rows_in_ = 0;
  int32_t radius_ = 0;
  int32_t width_ = 0;
};

// Run(fill, emit): fill(k, values) writes the kChannels value rows of image
// row k (values[c][x]); emit(y, row) receives the window sums of row y. Rows
// are filled once each, in order; fill(k) comes after emit(k - r - 1), so an
// in-place filter may overwrite row y in emit(y) as long as filling row k
// reads rows k - r.. only. Every row k <= y + r is filled before emit(y).
template <typename Value, int kChannels>
class WindowSums {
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
  }

  template <typename Fill, typename Emit>
  void Run(Fill&& fill, Emit&& emit) {
    if (width_ <= 0 || height_ <= 0) return;
    const int32_t first_rows = std::min(radius_, height_ - 1);
    for (int32_t k = 0; k <= first_rows; ++k) AddRow(k, fill);
    for (int32_t y = 0; y < height_; ++y) {
      row_.rows_in_ = std::min(y + radius_, height_ - 1) - std::max(y - radius_, 0) + 1;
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
    const std::vector<int64_t>& columns = column_sums_[c];
    std::vector<int64_t>& out = row_.sums_[c];
    int64_t sum = 0;
    for (int32_t x = 0; x <= std::min(radius_, width_ - 1); ++x) sum += columns[static_cast<size_t>(x)];
    for (int32_t x = 0; x < width_; ++x) {
      out[static_cast<size_t>(x)] = sum;
      if (x + radius_ + 1 < width_) sum += columns[static_cast<size_t>(x + radius_ + 1)];
      if (x - radius_ >= 0) sum -= columns[static_cast<size_t>(x - radius_)];
    }
  }

  int32_t width_;
  int32_t height_;
  int32_t radius_;
  int32_t ring_rows_ = 0;
  std::array<std::vector<Value>, kChannels> ring_;
  std::array<std::vector<int64_t>, kChannels> column_sums_;
  WindowRow<kChannels> row_;
};

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_WINDOW_SUMS_H_
