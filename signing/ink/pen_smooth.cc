/*
 * Turns raw pen points into closely spaced curve points. AddSmoothPoint puts a point in the window
 * and queues its pieces; the caller then takes each piece with NextSmoothSegment and calls
 * EvalSmoothPoint steps() times. The queue must be drained before the next point is added, because
 * draining is what moves the window on to that point.
 */
#include "signing/ink/pen_smooth.h"

#include <algorithm>
#include <cstdlib>

namespace qz::ink {

void CPenSmooth::StartStroke() {
  move_flag_ = true;
  k_ = 0;
  piece_count_ = 0;
  pieces_.clear();
  read_index_ = 0;
}

uint16_t CPenSmooth::ExtrapolatedUpWord(uint16_t word) const {
  // With fewer than four points counted, slot 3 is not current. For example, words 340 then 300
  // and an argument of 300 give 220, continuing the fall.
  const int newest = std::min(k_, 4) - 1;
  const int delta = newest >= 1 ? word_[newest] - word_[newest - 1] : 0;
  return static_cast<uint16_t>(word + 2 * delta);
}

void CPenSmooth::AddSmoothPoint(int x, int y, int word) {
  if (k_ == 0) {
    // Three copies make the first joint fall exactly on the pen-down point.
    for (int i = 0; i < 3; ++i) {
      x_[i] = x;
      y_[i] = y;
      word_[i] = word;
    }
    k_ = 3;
  } else {
    if (k_ > 3) {
      for (int i = 0; i < 3; ++i) {
        x_[i] = x_[i + 1];
        y_[i] = y_[i + 1];
        word_[i] = word_[i + 1];
      }
    }
    x_[3] = x;
    y_[3] = y;
    word_[3] = word;
    k_ = 4;
  }
  SubdivideSegment();
}

void CPenSmooth::SubdivideSegment() {
  if (k_ < 4) return;
  const int dx = x_[3] - x_[2], dy = y_[3] - y_[2];
  const int length = std::max(std::abs(dx), std::abs(dy));
  piece_count_ = 0;
  pieces_.clear();
  // Setting k_ back to 3 abandons slot 3, so the next point overwrites it and is measured from the
  // same kept point. A pen up skips this test, so even a short last segment is drawn.
  if (move_flag_ && length <= 2) {
    k_ = 3;
    return;
  }
  if (length == 0) return;

  // Length 65 gives 3 pieces of 20, 20 and 25 pixels; the last takes the remainder and ends on the
  // exact pen point.
  piece_count_ = (length - 10) / 20 + 1;
  pieces_.reserve(piece_count_);
  const float h = 20.0f / static_cast<float>(length);
  float u = 0;
  for (int i = 1; i < piece_count_; ++i) {
    u += h;
    pieces_.push_back({static_cast<int>(x_[2] + 0.5 + dx * u), static_cast<int>(y_[2] + 0.5 + dy * u)});
  }
  pieces_.push_back({x_[3], y_[3]});
  joint_x_ = (x_[0] + 4 * x_[1] + x_[2] + 3) / 6;
  joint_y_ = (y_[0] + 4 * y_[1] + y_[2] + 3) / 6;
  k_ = 3;
  read_index_ = 0;
  CountSegmentSteps();
}

// A dry run over the queue to sum the steps; window, joint and read position are then put back so
// the caller's pass starts at the same place.
void CPenSmooth::CountSegmentSteps() {
  int saved_x[4], saved_y[4];
  std::copy(std::begin(x_), std::end(x_), saved_x);
  std::copy(std::begin(y_), std::end(y_), saved_y);
  const int saved_joint_x = joint_x_, saved_joint_y = joint_y_;
  int64_t total = 0;
  while (has_pieces_left()) {
    NextSmoothSegment();
    total += m_;
  }
  total_steps_ = static_cast<int>(std::max<int64_t>(total, 1));
  std::copy(std::begin(saved_x), std::end(saved_x), x_);
  std::copy(std::begin(saved_y), std::end(saved_y), y_);
  joint_x_ = saved_joint_x;
  joint_y_ = saved_joint_y;
  k_ = 3;
  read_index_ = 0;
}

void CPenSmooth::PushPiece(int px, int py) {
  // k_ is 3 for the first piece, which fills slot 3 without a shift. It then counts on past 4, so
  // tests must use >= and not equality.
  if (k_ >= 4) {
    for (int i = 0; i < 3; ++i) {
      x_[i] = x_[i + 1];
      y_[i] = y_[i + 1];
    }
  }
  x_[3] = px;
  y_[3] = py;
  ++k_;
}

void CPenSmooth::NextSmoothSegment() {
  const Piece piece = pieces_[read_index_++];
  PushPiece(piece.x, piece.y);
  prev_joint_x_ = joint_x_;
  prev_joint_y_ = joint_y_;
  joint_x_ = (x_[3] + 4 * x_[2] + x_[1] + 3) / 6;
  joint_y_ = (y_[3] + 4 * y_[2] + y_[1] + 3) / 6;
  // About one step per pixel along the longer axis.
  m_ = std::max(std::abs(joint_x_ - prev_joint_x_), std::abs(joint_y_ - prev_joint_y_));
  t_ = 0;
  if (m_ == 0) {
    six_m3_ = -1;
    three_m3_ = 0;
    return;
  }
  three_m3_ = 3 * m_ * m_ * m_;
  six_m3_ = 2 * three_m3_;
}

SmoothPoint CPenSmooth::EvalSmoothPoint() {
  const int64_t m = m_, t = t_++;
  const int64_t s = m - t;
  const int64_t w0 = s * s * s;
  // The four weights add up to 6m³: m = 2, t = 1 gives 1, 23, 23, 1, or 48. Step m is not part of
  // the span, as it is the next span's start.
  const int64_t w1 = 3 * t * t * t - 6 * t * t * m + 4 * m * m * m;
  const int64_t w2 = -3 * t * t * t + 3 * t * t * m + 3 * t * m * m + m * m * m;
  const int64_t w3 = t * t * t;
  const int64_t sx = w0 * x_[0] + w1 * x_[1] + w2 * x_[2] + w3 * x_[3];
  const int64_t sy = w0 * y_[0] + w1 * y_[1] + w2 * y_[2] + w3 * y_[3];
  const double scale = static_cast<double>(six_m3_);
  return {static_cast<double>(sx + three_m3_) / scale, static_cast<double>(sy + three_m3_) / scale};
}

}  // namespace qz::ink
