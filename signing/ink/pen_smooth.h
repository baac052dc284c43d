// The smoothing half of the stroke renderer: a window of the last four pen
// points, each new segment cut into pieces of about 20 pixels, and a uniform
// cubic B-spline over the window evaluated in integers scaled by 6m³ for each
// of the m steps of a piece. It only computes points; drawing them is the
// renderer's (stroke_renderer.h).
#ifndef QZ_SIGNING_INK_PEN_SMOOTH_H_
#define QZ_SIGNING_INK_PEN_SMOOTH_H_

#include <cstdint>
#include <vector>

#include "signing/ink/pen_pressure.h"

namespace qz::ink {

struct SmoothPoint {
  double x = 0;
  double y = 0;
};

class CPenSmooth : public CPenPressure {
 public:
  // Empties the window and sets the move flag, for the first point of a stroke.
  void StartStroke();

  // 1 while points are moves, 0 at a pen up; a move within 2 pixels of the
  // last kept point is dropped.
  void set_move_flag(bool moving) { move_flag_ = moving; }

  // Adds a point (and its pressure-and-width word) to the window and cuts the
  // new segment into pieces, ready for NextSmoothSegment. The words move only
  // here: word(3) is always the newest added point's, word(2) the one before.
  void AddSmoothPoint(int x, int y, int word);

  // Pieces of the newest segment, and the steps they add up to (at least 1).
  int piece_count() const { return piece_count_; }
  int total_steps() const { return total_steps_; }
  bool has_pieces_left() const { return read_index_ < static_cast<int>(pieces_.size()); }

  // Pushes the next piece into the window and prepares its span of the curve
  // between the previous and the new joint. Precondition: has_pieces_left().
  void NextSmoothSegment();

  // Steps of the current span; an empty span (joints equal) has none.
  int64_t steps() const { return m_; }
  bool segment_empty() const { return six_m3_ < 0; }

  // The curve at the next step of the current span (step 0 is its start),
  // plus half a pixel from the rounding term. Precondition: !segment_empty().
  SmoothPoint EvalSmoothPoint();

  int window_count() const { return k_; }
  int x(int i) const { return x_[i]; }
  int y(int i) const { return y_[i]; }

  // (5·word(2) + word(1) + 3) / 6: the word a span's width is taken from.
  int SmoothedWord() const { return (5 * word_[2] + word_[1] + 3) / 6; }

  // The word a pen up adds: word + 2·(newest - previous word), in 16 bits.
  uint16_t ExtrapolatedUpWord(uint16_t word) const;

 private:
  void SubdivideSegment();
  void CountSegmentSteps();
  void PushPiece(int px, int py);

  int64_t six_m3_ = -1;
  int64_t three_m3_ = 0;
  int64_t m_ = 0;
  int piece_count_ = 0;
  int total_steps_ = 1;
  bool move_flag_ = true;
  int x_[4] = {};
  int y_[4] = {};
  int word_[4] = {};
  int64_t t_ = 0;
  int prev_joint_x_ = 0, prev_joint_y_ = 0;
  int joint_x_ = 0, joint_y_ = 0;
  int k_ = 0;
  struct Piece {
    int x;
    int y;
  };
  std::vector<Piece> pieces_;
  int read_index_ = 0;
};

}  // namespace qz::ink

#endif  // QZ_SIGNING_INK_PEN_SMOOTH_H_
