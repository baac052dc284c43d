#include "tools/recogdata/stroke_sources.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf.h"

namespace qz::recogdata {
namespace {

// The package's em box: 1024 units, y up, baseline offset so that the body
// spans y = 900 (top) to y = -124 (bottom).
constexpr double kMedianBox = 1024.0;
constexpr double kMedianTop = 900.0;

// Hershey coordinates are letters offset from 'R'; capitals span y = -12 to
// 9, so 21 units make one unit box.
constexpr double kHersheyCapTop = -12.0;
constexpr double kHersheyUnit = 21.0;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

double Length(const Stroke& s) {
  double total = 0;
  for (size_t i = 1; i < s.size(); ++i) total += std::hypot(s[i].x - s[i - 1].x, s[i].y - s[i - 1].y);
  return total;
}

// Draws a stroke the way people do: mostly vertical strokes downwards, mostly
// horizontal ones rightwards; closed or curled strokes keep their direction.
void OrientStroke(Stroke* s) {
  if (s->size() < 2) return;
  const double dx = s->back().x - s->front().x;
  const double dy = s->back().y - s->front().y;
  if (std::hypot(dx, dy) < 0.5 * Length(*s)) return;
  const bool reverse = std::abs(dy) > std::abs(dx) ? dy < 0 : dx < 0;
  if (reverse) std::reverse(s->begin(), s->end());
}

Stroke Polyline(std::initializer_list<Point> points) {
  return Stroke(points);
}

// A circle-like closed stroke around (cx, cy), starting at the top and going
// anticlockwise as most writers do.
Stroke Ring(double cx, double cy, double rx, double ry) {
  Stroke s;
  for (int i = 0; i <= 16; ++i) {
    const double a = -M_PI / 2 - 2 * M_PI * i / 16;
    s.push_back({cx + rx * std::cos(a), cy + ry * std::sin(a)});
  }
  return s;
}

}  // namespace

std::vector<Glyph> LoadStrokeMedians(const std::filesystem::path& package, const std::vector<char16_t>& codes) {
  std::vector<Glyph> glyphs;
  glyphs.reserve(codes.size());
  for (char16_t code : codes) {
    const std::string name = base::Utf16ToUtf8(std::u16string(1, code)) + ".json";
    const nlohmann::json doc = nlohmann::json::parse(ReadFile(package / name));
    Glyph glyph{code, {}};
    for (const auto& median : doc.at("medians")) {
      Stroke stroke;
      for (const auto& p : median) {
        stroke.push_back({p.at(0).get<double>() / kMedianBox, (kMedianTop - p.at(1).get<double>()) / kMedianBox});
      }
      if (stroke.size() >= 2) glyph.strokes.push_back(std::move(stroke));
    }
    if (glyph.strokes.empty()) throw std::runtime_error("no strokes for " + name);
    glyphs.push_back(std::move(glyph));
  }
  return glyphs;
}

std::map<char16_t, Glyph> LoadHersheyAscii(const std::filesystem::path& jhf_file) {
  // A glyph record: 5 columns of number, 3 of vertex count, then the vertex
  // pairs (the first is the left and right margin); records wrap onto
  // further lines at 72 columns.
  std::istringstream lines(ReadFile(jhf_file));
  std::vector<std::string> records;
  std::string line;
  size_t wanted = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!records.empty() && records.back().size() < wanted) {
      records.back() += line;
      continue;
    }
    if (line.size() < 8) continue;
    const int vertices = std::stoi(line.substr(5, 3));
    wanted = 8 + 2 * static_cast<size_t>(vertices);
    records.push_back(line);
  }
  std::map<char16_t, Glyph> glyphs;
  for (size_t i = 0; i < records.size(); ++i) {
    const char16_t code = static_cast<char16_t>(0x20 + i);
    if (code < 0x21 || code > 0x7E) continue;
    const std::string& r = records[i];
    Glyph glyph{code, {}};
    Stroke stroke;
    for (size_t at = 10; at + 1 < r.size(); at += 2) {
      if (r[at] == ' ' && r[at + 1] == 'R') {
        if (stroke.size() >= 2) glyph.strokes.push_back(stroke);
        stroke.clear();
        continue;
      }
      const double x = r[at] - 'R';
      const double y = r[at + 1] - 'R';
      stroke.push_back({x / kHersheyUnit + 0.5, (y - kHersheyCapTop) / kHersheyUnit});
    }
    if (stroke.size() >= 2) glyph.strokes.push_back(stroke);
    for (Stroke& s : glyph.strokes) OrientStroke(&s);
    if (!glyph.strokes.empty()) glyphs[code] = std::move(glyph);
  }
  if (glyphs.size() < 90) throw std::runtime_error("too few glyphs in " + jhf_file.string());
  return glyphs;
}

std::vector<Glyph> CommonVariants() {
  return {
      {u'7', {Polyline({{0.25, 0.0}, {0.75, 0.0}, {0.4, 1.0}}), Polyline({{0.35, 0.5}, {0.68, 0.5}})}},
      {u'4', {Polyline({{0.55, 0.0}, {0.25, 0.65}, {0.8, 0.65}}), Polyline({{0.62, 0.3}, {0.62, 1.0}})}},
      {u'1', {Polyline({{0.35, 0.18}, {0.52, 0.0}, {0.52, 1.0}}), Polyline({{0.35, 1.0}, {0.7, 1.0}})}},
      {u'0', {Ring(0.5, 0.5, 0.28, 0.5)}},
      {u'a', {Ring(0.5, 0.62, 0.22, 0.3), Polyline({{0.72, 0.32}, {0.72, 1.0}})}},
      {u'g', {Ring(0.5, 0.6, 0.22, 0.26), Polyline({{0.72, 0.34}, {0.72, 1.2}, {0.5, 1.35}, {0.3, 1.25}})}},
      {u'Z', {Polyline({{0.2, 0.0}, {0.8, 0.0}, {0.2, 1.0}, {0.8, 1.0}}), Polyline({{0.3, 0.5}, {0.7, 0.5}})}},
  };
}

std::vector<Glyph> CjkPunctuation() {
  // The marks sit where they do in a character cell: the pause and full stop
  // low on the left, the comma low on the left with a tail, the brackets and
  // the colon centred.
  return {
      {u'\u3001', {Polyline({{0.18, 0.72}, {0.26, 0.8}, {0.32, 0.9}})}},
      {u'\u3002', {Ring(0.25, 0.82, 0.09, 0.09)}},
      {u'\uFF0C', {Polyline({{0.24, 0.76}, {0.3, 0.8}, {0.3, 0.88}, {0.22, 0.98}})}},
      {u'\u00B7', {Polyline({{0.47, 0.47}, {0.53, 0.53}})}},
      {u'\u300A', {Polyline({{0.6, 0.05}, {0.35, 0.5}, {0.6, 0.95}}), Polyline({{0.78, 0.05}, {0.53, 0.5}, {0.78, 0.95}})}},
      {u'\u300B', {Polyline({{0.22, 0.05}, {0.47, 0.5}, {0.22, 0.95}}), Polyline({{0.4, 0.05}, {0.65, 0.5}, {0.4, 0.95}})}},
      {u'\uFF1A', {Polyline({{0.48, 0.3}, {0.52, 0.34}}), Polyline({{0.48, 0.72}, {0.52, 0.76}})}},
      {u'\uFF1B', {Polyline({{0.48, 0.3}, {0.52, 0.34}}), Polyline({{0.5, 0.7}, {0.52, 0.78}, {0.44, 0.92}})}},
      {u'\uFF1F',
       {Polyline({{0.3, 0.2}, {0.42, 0.05}, {0.6, 0.05}, {0.7, 0.2}, {0.62, 0.38}, {0.5, 0.48}, {0.5, 0.68}}),
        Polyline({{0.49, 0.88}, {0.51, 0.92}})}},
      {u'\uFF01', {Polyline({{0.5, 0.05}, {0.5, 0.7}}), Polyline({{0.49, 0.88}, {0.51, 0.92}})}},
  };
}

}  // namespace qz::recogdata
