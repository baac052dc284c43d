/*
 * Checks the flat int16 sequence a trace builds: points as pairs, -1, 0 after a stroke and -1, -1
 * at the end, with the last two slots kept for that end pair.
 */
#include "signing/window/stroke_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace qz::window {
namespace {

std::vector<int16_t> Values(const StrokeTrace& trace) { return {trace.values().begin(), trace.values().end()}; }

TEST(StrokeTraceTest, KeepsRoomForTheEndPairAndDropsWholeAppends) {
  StrokeTrace trace;
  // Each point takes two values, so this stops exactly four short of capacity.
  for (size_t i = 0; i < (kStrokeTraceCapacity - 4) / 2; ++i) trace.AppendPoint(1, 2);
  EXPECT_EQ(trace.values().size(), kStrokeTraceCapacity - 4);
  trace.AppendPointAndStrokeEnd(3, 4);  // would leave no room for the end pair
  EXPECT_EQ(trace.values().size(), kStrokeTraceCapacity - 4);
  // Two values still fit after the refused four, and reach the limit for strokes.
  trace.AppendPoint(5, 6);
  EXPECT_EQ(trace.values().size(), kStrokeTraceCapacity - 2);
  trace.AppendPoint(7, 8);
  EXPECT_EQ(trace.values().size(), kStrokeTraceCapacity - 2);
  trace.AppendTraceEnd();
  ASSERT_EQ(trace.values().size(), kStrokeTraceCapacity);
  EXPECT_EQ(trace.values()[kStrokeTraceCapacity - 1], -1);
  trace.RemoveTraceEnd();
  EXPECT_EQ(trace.values().size(), kStrokeTraceCapacity - 2);
}

TEST(StrokeTraceTest, TraceEndComesAndGoesWithoutTouchingStrokes) {
  StrokeTrace trace;
  trace.AppendPoint(10, 20);
  trace.AppendPointAndStrokeEnd(11, 21);
  trace.AppendTraceEnd();
  EXPECT_EQ(Values(trace), (std::vector<int16_t>{10, 20, 11, 21, -1, 0, -1, -1}));
  trace.RemoveTraceEnd();
  // The second removal finds -1, 0 last, not -1, -1, and must leave it.
  trace.RemoveTraceEnd();
  EXPECT_EQ(Values(trace), (std::vector<int16_t>{10, 20, 11, 21, -1, 0}));
  trace.Clear();
  EXPECT_TRUE(trace.empty());
}

}  // namespace
}  // namespace qz::window
