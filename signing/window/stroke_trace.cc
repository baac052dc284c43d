/*
 * Fills a fixed array through one bounds-checked append that keeps room for the closing pair.
 */
#include "signing/window/stroke_trace.h"

#include <algorithm>

namespace qz::window {

bool StrokeTrace::Append(std::span<const int16_t> values) {
  // The 2 is the room AppendTraceEnd takes unchecked: at 10236 values a point still fits, but not
  // with its stroke end.
  if (count_ + values.size() + 2 > kStrokeTraceCapacity) return false;
  std::copy(values.begin(), values.end(), values_.begin() + count_);
  count_ += values.size();
  return true;
}

void StrokeTrace::AppendPoint(int16_t x, int16_t y) {
  const int16_t v[] = {x, y};
  Append(v);
}

void StrokeTrace::AppendPointAndStrokeEnd(int16_t x, int16_t y) {
  const int16_t v[] = {x, y, -1, 0};
  Append(v);
}

void StrokeTrace::AppendStrokeEnd() {
  const int16_t v[] = {-1, 0};
  Append(v);
}

void StrokeTrace::AppendTraceEnd() {
  values_[count_] = -1;
  values_[count_ + 1] = -1;
  count_ += 2;
}

void StrokeTrace::RemoveTraceEnd() {
  // A trace ending in a stroke end (-1, 0) stays as it is.
  if (count_ >= 2 && values_[count_ - 2] == -1 && values_[count_ - 1] == -1) count_ -= 2;
}

}  // namespace qz::window
