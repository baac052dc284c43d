/*
 * Turns text into pen strokes and also computes a fixed test signature scaled to the pad.
 * ParseStrokes cuts the text into lines, strips comments and blanks, and lets ParseInt consume the
 * numbers from the front of each line. The last element of its result is the stroke being filled.
 */
#include "tools/vtablet/strokes.h"

#include <charconv>
#include <cmath>
#include <numbers>

namespace qz::vtablet {
namespace {

// Advances text past the number on success, so successive calls read successive fields. A value
// too large for int fails like a missing one.
bool ParseInt(std::string_view& text, int* out) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::vector<Stroke>> ParseStrokes(std::string_view text, std::string* error) {
  // One stroke is open from the start, so back() is valid throughout the loop.
  std::vector<Stroke> strokes(1);
  int line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and the last line would be read forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    line = Trimmed(line.substr(0, line.find('#')));
    // Comments are already cut off, so a line with only a comment ends a stroke too. Repeated
    // breaks add no empty strokes.
    if (line.empty() || line == "-") {
      if (!strokes.back().empty()) strokes.emplace_back();
      continue;
    }
    PenPoint point;
    if (!ParseInt(line, &point.x) || !ParseInt(line, &point.y) || !ParseInt(line, &point.pressure) ||
        !Trimmed(line).empty() || point.x < 0 || point.y < 0 || point.pressure < 0) {
      *error = "line " + std::to_string(line_number) + ": expected \"x y pressure\"";
      return std::nullopt;
    }
    strokes.back().push_back(point);
  }
  if (strokes.back().empty()) strokes.pop_back();
  return strokes;
}

std::vector<Stroke> TestSignature(int max_x, int max_y) {
  std::vector<Stroke> strokes;
  // A looping baseline stroke, then a short cross stroke and a dot.
  Stroke loop;
  for (int i = 0; i <= 120; ++i) {
    const double t = i / 120.0;
    const double x = 0.1 + 0.8 * t;
    // Three sine waves whose height shrinks by half towards the end. At i = 10 the sine is 1 and y
    // is 0.5 + 0.25 * 23/24, about 0.74 of the height.
    const double y = 0.5 + 0.25 * std::sin(t * 6 * std::numbers::pi) * (1 - t * 0.5);
    loop.push_back({static_cast<int>(x * max_x), static_cast<int>(y * max_y), 300 + static_cast<int>(400 * t)});
  }
  strokes.push_back(loop);
  Stroke cross;
  for (int i = 0; i <= 30; ++i) {
    const double t = i / 30.0;
    cross.push_back({static_cast<int>((0.3 + 0.4 * t) * max_x), static_cast<int>(0.3 * max_y), 500});
  }
  strokes.push_back(cross);
  strokes.push_back({{static_cast<int>(0.85 * max_x), static_cast<int>(0.8 * max_y), 600}});
  return strokes;
}

}  // namespace qz::vtablet
