/*
 * Turns a few polylines given by their corner points into densely sampled pen strokes, one stroke
 * for each polyline, using integer arithmetic alone so that the points are the same on every run.
 */
#include "tools/recogdata/hand_samples.h"

#include <algorithm>
#include <cstdlib>

namespace qz::recogdata {
namespace {

using Polyline = std::vector<std::pair<int, int>>;

PixelStroke Sampled(const Polyline& line) {
  PixelStroke s;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    const auto [x0, y0] = line[i];
    const auto [x1, y1] = line[i + 1];
    // The longer axis sets the count, which keeps neighbours at most 3 pixels apart on either
    // axis: from (20, 70) to (120, 68) it is 100 / 3 + 1 = 34 steps, and k = 1 gives (22, 70).
    const int steps = std::max(std::abs(x1 - x0), std::abs(y1 - y0)) / 3 + 1;
    for (int k = 0; k < steps; ++k) {
      s.push_back({static_cast<int16_t>(x0 + (x1 - x0) * k / steps), static_cast<int16_t>(y0 + (y1 - y0) * k / steps)});
    }
  }
  // Each segment stops short of its end, because the next one starts there; only the last corner
  // has to be added. The line must not be empty.
  s.push_back({static_cast<int16_t>(line.back().first), static_cast<int16_t>(line.back().second)});
  return s;
}

HandSample Sample(char16_t code, const std::vector<Polyline>& lines) {
  HandSample sample{code, {}};
  for (const Polyline& line : lines) sample.strokes.push_back(Sampled(line));
  return sample;
}

}  // namespace

std::vector<HandSample> HandWrittenSamples() {
  return {
      Sample(u'十', {{{20, 70}, {120, 68}}, {{70, 20}, {71, 125}}}),
      Sample(u'王', {{{30, 25}, {110, 25}}, {{30, 68}, {110, 68}}, {{70, 25}, {70, 115}}, {{20, 115}, {120, 115}}}),
      Sample(u'木', {{{20, 50}, {120, 50}}, {{70, 15}, {70, 125}}, {{68, 52}, {25, 110}}, {{72, 52}, {118, 108}}}),
      Sample(u'大', {{{20, 55}, {120, 54}}, {{70, 15}, {68, 60}, {25, 125}}, {{72, 62}, {120, 122}}}),
      Sample(u'人', {{{70, 15}, {65, 60}, {20, 125}}, {{68, 55}, {120, 122}}}),
  };
}

}  // namespace qz::recogdata
