// Copying, cleaning and fitting of a character's trace.
#include "signing/recog/direction_features.h"

namespace qz::recog {
namespace {

constexpr int32_t kDefaultTracePairs = 4096;
constexpr int32_t kFitBox = 256;

// Both values must be -1, because x = -1 with any other y is only a stroke end.
bool IsEnd(int16_t x, int16_t y) {
  return x == -1 && y == -1;
}

}  // namespace

// Stroke ends ahead of the first point are not counted, and neither is the end mark, so two
// strokes closed by (-1, 0) and (-1, -1) give 1. Without a point the box stays all zero.
int32_t TraceBox(const int16_t* trace, int32_t pairs, TraceBoxResult* box) {
  if (pairs < 0) pairs = kDefaultTracePairs;
  *box = TraceBoxResult{0, 0, 0, 0};
  int32_t i = 0;
  while (i < pairs && trace[2 * i] == -1 && trace[2 * i + 1] != -1) ++i;
  if (i >= pairs || IsEnd(trace[2 * i], trace[2 * i + 1])) return 0;
  *box = TraceBoxResult{trace[2 * i], trace[2 * i + 1], trace[2 * i], trace[2 * i + 1]};
  int32_t stroke_ends = 0;
  for (++i; i < pairs; ++i) {
    int16_t x = trace[2 * i];
    int16_t y = trace[2 * i + 1];
    if (x == -1) {
      if (y == -1) break;
      ++stroke_ends;
      continue;
    }
    if (x < box->min_x) {
      box->min_x = x;
    } else if (x > box->max_x) {
      box->max_x = x;
    }
    if (y < box->min_y) {
      box->min_y = y;
    } else if (y > box->max_y) {
      box->max_y = y;
    }
  }
  return stroke_ends;
}

void FitToBox(int16_t* trace, int32_t pairs, int32_t box_size) {
  if (pairs <= 1) return;
  TraceBoxResult box;
  TraceBox(trace, pairs, &box);
  if (box.min_x >= 0 && box.min_y >= 0 && box.max_x < box_size && box.max_y < box_size) return;
  int32_t w = box.max_x - box.min_x + 1;
  int32_t h = box.max_y - box.min_y + 1;
  int32_t extent = w > h ? w : h;
  int32_t cx = (box.max_x + box.min_x) >> 1;
  int32_t cy = (box.max_y + box.min_y) >> 1;
  int32_t half = box_size / 2;
  for (int32_t i = 0; i < pairs; ++i) {
    int16_t& x = trace[2 * i];
    int16_t& y = trace[2 * i + 1];
    // Marks keep x = -1, since moving them would turn them into points.
    if (x == -1) {
      if (y != -1) y = 0;
      continue;
    }
    // A small trace is only centred: x from 300 to 400 in a box of 256 becomes 78 to 178. A larger
    // one shrinks by the same factor on both axes, which keeps its proportions: with extent 508, x
    // from 0 to 507 becomes 2 to 255.
    if (extent < box_size - 2) {
      x = static_cast<int16_t>(x + half - cx);
      y = static_cast<int16_t>(y + half - cy);
    } else {
      x = static_cast<int16_t>((x - cx) * (box_size - 2) / extent + half);
      y = static_cast<int16_t>((y - cy) * (box_size - 2) / extent + half);
    }
  }
}

// Copies stroke by stroke, dropping repeated points and empty strokes. The closing mark is written
// even at full capacity and a dot takes one pair more, so `destination` needs room for capacity +
// 2 pairs.
int32_t NormaliseTrace(const int16_t* trace, int32_t pairs, int16_t* destination, int32_t capacity) {
  int32_t written = 0;
  int32_t strokes = 0;
  int32_t stroke_start = 0;
  int16_t previous_x = -1;
  int16_t previous_y = 0;
  auto write = [&](int16_t x, int16_t y) {
    destination[2 * written] = x;
    destination[2 * written + 1] = y;
    ++written;
  };
  for (int32_t i = 0;; ++i) {
    int16_t x = -1;
    int16_t y = -1;
    if (i < pairs && written < capacity) {
      x = trace[2 * i];
      y = trace[2 * i + 1];
      if (y == -1) x = -1;
    }
    if (x == previous_x && y == previous_y) continue;
    write(x, y);
    previous_x = x;
    previous_y = y;
    if (x != -1) continue;
    int32_t stroke_pairs = written - stroke_start;
    if (stroke_pairs == 1) {
      written = stroke_start;
    } else {
      // A lone point is doubled over its mark and the mark is written again, so (5, 5), (-1, 0)
      // becomes (5, 5), (5, 5), (-1, 0).
      if (stroke_pairs == 2) {
        destination[2 * (written - 1)] = destination[2 * stroke_start];
        destination[2 * (written - 1) + 1] = destination[2 * stroke_start + 1];
        write(-1, 0);
      }
      ++strokes;
    }
    if (strokes == kMaxStrokesPerCharacter || y == -1) break;
    previous_x = -1;
    previous_y = 0;
    stroke_start = written;
  }
  if (written == 0) {
    write(-1, -1);
  } else {
    // The last kept mark becomes the end mark, also when the stroke limit stopped the copy early.
    destination[2 * (written - 1)] = -1;
    destination[2 * (written - 1) + 1] = -1;
  }
  FitToBox(destination, written, kFitBox);
  return strokes;
}

}  // namespace qz::recog
