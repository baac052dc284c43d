// The two mappings of a fitted trace onto the 64 x 64 grid.
#include "signing/recog/direction_features.h"
#include "signing/recog/support.h"

namespace qz::recog {
namespace {

constexpr int32_t kMapEntries = 2048;
constexpr int32_t kProjectionEntries = 512;
constexpr int32_t kProjectionYOffset = 1024;

// Grows around the points added to it. The first point sets both bounds, so the zero defaults
// never widen the box, and from then on min <= max holds.
struct Box {
  int32_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  bool started = false;
  void Add(int32_t x, int32_t y) {
    if (!started) {
      min_x = max_x = x;
      min_y = max_y = y;
      started = true;
      return;
    }
    if (x < min_x) {
      min_x = x;
    } else if (x > max_x) {
      max_x = x;
    }
    if (y < min_y) {
      min_y = y;
    } else if (y > max_y) {
      max_y = y;
    }
  }
};

bool IsPoint(const int16_t* p) {
  return p[0] != -1;
}
bool IsTraceEnd(const int16_t* p) {
  return p[0] == -1 && p[1] == -1;
}

// Values v0 .. v1 over s .. e. An empty ramp writes nothing.
void Ramp(uint8_t* map, int32_t s, int32_t e, int32_t v0, int32_t v1) {
  if (s >= e) return;
  int32_t span = e - s;
  // Starting at half the span rounds each value to the nearest. From 0 to 4 with values 1 to 31, a
  // runs 2, 32, 62, 92, 122 and the entries become 1, 9, 16, 24, 31.
  int32_t a = span >> 1;
  for (int32_t i = s; i <= e; ++i) {
    // Margins can push the ramp past either end of the map, so those positions are skipped while a
    // keeps counting.
    if (i >= 0 && i < kMapEntries) map[i] = static_cast<uint8_t>(v0 + a / span);
    a += v1 - v0;
  }
}

void AxisRamp(int32_t min, int32_t max, int64_t sum, int64_t n, int32_t margin, uint8_t* map) {
  if (min == max) {
    map[min] = 31;
    return;
  }
  auto centre = static_cast<int32_t>((sum + (n >> 1)) / n);
  Ramp(map, min - margin, centre, 1, 31);
  Ramp(map, centre, max + margin, 31, 62);
}

void Spread(int32_t a, int32_t b, int32_t t, uint16_t* projection, int32_t weight) {
  int32_t lo = a < b ? a : b;
  int32_t hi = a < b ? b : a;
  int32_t n = hi - lo + 1;
  // Shares t * weight evenly over the cells passed. With weight 8, a step from 10 to 13 and t = 7
  // gives (56 + 2) / 4 = 14 per cell, and the end cell then drops to 6, because the step that
  // starts there counts it again.
  auto step = static_cast<uint16_t>((t * weight + n / 2) / n);
  for (int32_t i = lo; i <= hi; ++i) projection[i] = static_cast<uint16_t>(projection[i] + step);
  projection[b] = static_cast<uint16_t>(projection[b] - weight);
}

struct AxisStatistics {
  int32_t mean;
  int32_t spread;
};

AxisStatistics Statistics(const uint16_t* p, int32_t min, int32_t max, int type) {
  bool narrow = type == 4;
  int32_t fallback = narrow ? 4 : 32;
  int64_t total = 0;
  int64_t moment = 0;
  for (int32_t i = min; i <= max; ++i) {
    total += p[i];
    moment += int64_t{i} * p[i];
  }
  if (total == 0) return {min, fallback};
  auto mean = static_cast<int32_t>((moment + (total >> 1)) / total);
  int64_t squares = 0;
  for (int32_t i = min; i <= max; ++i) squares += int64_t{p[i]} * (i - mean) * (i - mean);
  int64_t variance = (squares + (total >> 1)) / total;
  // The root of 1024 * variance is 32 times the standard deviation; the cap keeps the value within
  // the int32 argument.
  int64_t scaled = (narrow ? 19 : 1024) * variance;
  if (scaled > (1 << 30) - 1) scaled = (1 << 30) - 1;
  int32_t spread = RecogIsqrt(static_cast<int32_t>(scaled)) + (narrow ? 4 : 0);
  // The spread divides in BuildProjectionAxis, so a zero one is replaced.
  return {mean, spread > 0 ? spread : fallback};
}

void BuildProjectionAxis(uint8_t* map, int32_t min, int32_t max, AxisStatistics s, int type) {
  bool narrow = type == 4;
  int32_t factor = narrow ? 64 : 528;
  int32_t centre = narrow ? 31 : 32;
  int32_t low = narrow ? 1 : 0;
  int32_t high = narrow ? 62 : 63;
  if (min == max) {
    map[min] = static_cast<uint8_t>(centre);
    return;
  }
  for (int32_t v = min; v <= max; ++v) {
    // With a standard deviation of 10 the spread for types other than 4 is 320, so a point 10 past
    // the mean lands at 5280 / 320 + 32 = 48.
    int32_t position = (v * factor - s.mean * factor) / s.spread + centre;
    map[v] = static_cast<uint8_t>(RecogClamp(position, high, low));
  }
}

void ApplyMaps(int16_t* trace, const uint8_t* x_map, const uint8_t* y_map) {
  for (int16_t* p = trace; !IsTraceEnd(p); p += 2) {
    if (!IsPoint(p)) continue;
    // The maps hold bytes, so a mapped x is never -1 and the stroke ends stay recognisable.
    p[0] = x_map[p[0]];
    p[1] = y_map[p[1]];
  }
}

}  // namespace

int32_t MomentMap(int16_t* trace, uint8_t* area) {
  Box box;
  int64_t sum_x = 0, sum_y = 0, n = 0;
  int32_t strokes = 0;
  for (const int16_t* p = trace; !IsTraceEnd(p); p += 2) {
    if (!IsPoint(p)) continue;
    box.Add(p[0], p[1]);
    const int16_t* next = p + 2;
    if (IsPoint(next)) {
      int32_t length = RecogMax(RecogAbs(next[0] - p[0]), RecogAbs(next[1] - p[1])) + 1;
      // Counts the cells from p up to but not including the next point, doubled to stay integral.
      // From x = 0 to 10 the length is 11, so the sum grows by 110 - 20 = 90 and n by 20, a mean
      // of 4.5 over 0 .. 9.
      sum_x += int64_t{length} * (p[0] + next[0]) - 2 * next[0];
      sum_y += int64_t{length} * (p[1] + next[1]) - 2 * next[1];
      n += 2 * length - 2;
    } else {
      sum_x += 2 * p[0];
      sum_y += 2 * p[1];
      n += 2;
      ++strokes;
    }
  }
  int32_t w = box.max_x - box.min_x + 1;
  int32_t h = box.max_y - box.min_y + 1;
  if (strokes == 0 || (strokes == 1 && w <= 1 && h <= 1)) return 0;
  int32_t margin_x = 0, margin_y = 0;
  // Pads an axis less than half as long as the other, so a flat trace is not stretched over the
  // whole grid. With w = 100 and h = 20 the y ramps reach 30 past the box on both sides.
  if (w > h && w - 2 * h > 0) margin_y = (w - 2 * h) >> 1;
  if (w <= h && h - 2 * w > 0) margin_x = (h - 2 * w) >> 1;
  RecogFill(area, 0, 2 * kMapEntries);
  AxisRamp(box.min_x, box.max_x, sum_x, n, margin_x, area);
  AxisRamp(box.min_y, box.max_y, sum_y, n, margin_y, area + kMapEntries);
  ApplyMaps(trace, area, area + kMapEntries);
  return strokes;
}

int32_t ProjectionMap(int16_t* trace, uint8_t* area, int type) {
  RecogFill(area, 0, kMapEntries);
  uint16_t x_projection[kProjectionEntries] = {};
  uint16_t y_projection[kProjectionEntries] = {};
  int32_t weight = type > 4 ? 16 : 8;
  Box box;
  int32_t strokes = 0;
  const int16_t* last = nullptr;
  for (const int16_t* p = trace; !IsTraceEnd(p); p += 2) {
    if (!IsPoint(p)) continue;
    box.Add(p[0], p[1]);
    const int16_t* next = p + 2;
    if (!IsPoint(next)) {
      ++strokes;
      last = p;
      if (IsTraceEnd(next)) break;
      next += 2;
    }
    int32_t t = RecogMax(RecogAbs(next[0] - p[0]), RecogAbs(next[1] - p[1])) + 1;
    Spread(p[0], next[0], t, x_projection, weight);
    Spread(p[1], next[1], t, y_projection, weight);
  }
  int32_t w = box.max_x - box.min_x + 1;
  int32_t h = box.max_y - box.min_y + 1;
  if (strokes == 0 || (strokes == 1 && w <= 1 && h <= 1)) return 0;
  x_projection[last[0]] = static_cast<uint16_t>(x_projection[last[0]] + weight);
  y_projection[last[1]] = static_cast<uint16_t>(y_projection[last[1]] + weight);
  AxisStatistics sx = Statistics(x_projection, box.min_x, box.max_x, type);
  AxisStatistics sy = Statistics(y_projection, box.min_y, box.max_y, type);
  // A reference, so the adjustment changes sx or sy itself. With spreads 20 and 100, type 4 raises
  // the 20 to 50 and the other types raise it to 73, which limits how far the tighter axis is
  // stretched.
  int32_t& smaller = sx.spread < sy.spread ? sx.spread : sy.spread;
  int32_t larger = sx.spread < sy.spread ? sy.spread : sx.spread;
  if (type == 4) {
    if (larger > 2 * smaller) smaller += (larger - 2 * smaller) >> 1;
  } else {
    smaller = RecogMax(smaller, larger * 47 / 64);
  }
  BuildProjectionAxis(area, box.min_x, box.max_x, sx, type);
  BuildProjectionAxis(area + kProjectionYOffset, box.min_y, box.max_y, sy, type);
  ApplyMaps(trace, area, area + kProjectionYOffset);
  return strokes;
}

}  // namespace qz::recog
