// The editing gestures drawn as one stroke: backspace (right to left), enter
// (from the top right down and on to the lower left) and space (from the
// left down to a rounded corner and on to the right), told apart on the raw
// trace by its extreme points, its ends and the straightness of its runs.
#ifndef QZ_SIGNING_RECOG_EDITING_GESTURES_H_
#define QZ_SIGNING_RECOG_EDITING_GESTURES_H_

#include <cstdint>

#include "signing/recog/gesture_strokes.h"

namespace qz::recog {

inline constexpr int32_t kGestureBackspace = 8;
inline constexpr int32_t kGestureEnter = 13;
inline constexpr int32_t kGestureUpward = 16;
inline constexpr int32_t kGestureSpace = 32;

// 8, 13 or 32 for the gesture that the single stroke of `records` (count 1)
// draws, tested in the order space, enter, backspace; 0 for any other count,
// for a stroke whose box spans less than 20 both ways, or for no gesture.
int32_t GestureOfStroke(const TracePairs& trace, const StrokeRecord* records, int32_t count);

// 1 when every piece of the run of `count` points (int16 x, y pairs), taken
// a quarter of the chord's length at a time, heads within about 31 degrees
// of the chord from the first to the last point; else 0. A run of fewer
// than 2 points is straight; a closed run (first point = last) is not.
int32_t IsStraightRun(const int16_t* points, int32_t count);

// sqrt(dx^2 + dy^2) rounded to the nearest integer, by Newton's method; 0
// for (0, 0).
int32_t RoundedLength(int32_t dx, int32_t dy);

}  // namespace qz::recog

#endif  // QZ_SIGNING_RECOG_EDITING_GESTURES_H_
