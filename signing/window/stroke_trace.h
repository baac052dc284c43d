// The stroke trace the recognition engine reads: int16 (x, y) pairs in
// signing-area pixels, (-1, 0) after each stroke and (-1, -1) at the end of the
// trace. It holds the current signature only. Not locked: the signing window
// guards it with its ink mutex.
#ifndef QZ_SIGNING_WINDOW_STROKE_TRACE_H_
#define QZ_SIGNING_WINDOW_STROKE_TRACE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::window {

inline constexpr size_t kStrokeTraceCapacity = 10240;

class StrokeTrace {
 public:
  // Appends (x, y); dropped whole when fewer than 2 values would stay free.
  void AppendPoint(int16_t x, int16_t y);
  // Appends (x, y) and the stroke end (-1, 0); dropped whole likewise.
  void AppendPointAndStrokeEnd(int16_t x, int16_t y);
  // Appends the stroke end (-1, 0) alone, under the same rule.
  void AppendStrokeEnd();
  // Adds the trace end (-1, -1), which always fits, for one recognition.
  void AppendTraceEnd();
  // Removes the trace end that AppendTraceEnd added.
  void RemoveTraceEnd();
  void Clear() { count_ = 0; }

  bool empty() const { return count_ == 0; }
  std::span<const int16_t> values() const { return {values_.data(), count_}; }

 private:
  bool Append(std::span<const int16_t> values);

  std::array<int16_t, kStrokeTraceCapacity> values_{};
  size_t count_ = 0;
};

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_STROKE_TRACE_H_
