/*
 * Draws person names from the word list and writes each as one line, glyph by glyph from left to
 * right, recording the box of the ink of every character. Names and handwriting come from two
 * generators started with the same seed, and the handwriting generator runs on from line to line,
 * so a line depends on those written before it.
 */
#include "tools/recogdata/line_writer.h"

#include <algorithm>
#include <cmath>

namespace qz::recogdata {
namespace {

constexpr double kNameFrequencyCap = 50;

}  // namespace

WrittenLine WriteLine(const std::u16string& text, const std::map<char16_t, const Glyph*>& glyphs, double size,
                      WriterFamily family, Random& random) {
  WrittenLine line;
  line.text = text;
  double x = 20 + random.Uniform(0, 20);
  const double baseline = 30 + random.Uniform(0, 20);
  std::vector<PixelStroke> strokes;
  for (char16_t code : text) {
    // The exponential keeps the size positive whatever the draw; a draw of 1 enlarges the
    // character by about 8%.
    const double s = size * std::exp(0.08 * random.Gaussian());
    const double top = baseline + s * 0.06 * random.Gaussian();
    const auto written = WriteGlyph(*glyphs.at(code), family, s, x, top, random);
    // Starts inside out so that the first point sets all four sides; a glyph that yields no points
    // would keep these values.
    CharacterBox box{1 << 20, 1 << 20, -1, -1};
    for (const PixelStroke& stroke : written) {
      for (const PixelPoint& p : stroke) {
        box = {std::min<int32_t>(box.x0, p.x), std::min<int32_t>(box.y0, p.y), std::max<int32_t>(box.x1, p.x),
               std::max<int32_t>(box.y1, p.y)};
      }
    }
    strokes.insert(strokes.end(), written.begin(), written.end());
    line.boxes.push_back(box);
    // The larger of the nominal advance and the real right edge is used, so a wide character does
    // not run into the next. With s = 100, x = 30 and ink up to 110, the next one starts between
    // 123 and 155.
    x = std::max<double>(x + s * 0.85, box.x1) + s * random.Uniform(0.08, 0.4);
  }
  line.trace = ToStrokeTrace(strokes);
  return line;
}

std::vector<std::u16string> SampleNames(const std::vector<DictionaryEntry>& words,
                                        const std::map<char16_t, const Glyph*>& glyphs, int count, uint64_t seed) {
  std::vector<const DictionaryEntry*> names;
  std::vector<double> cumulative;
  double total = 0;
  for (const DictionaryEntry& w : words) {
    if (!w.person_name || w.word.size() < 2 || w.word.size() > 4) continue;
    if (!std::all_of(w.word.begin(), w.word.end(), [&](char16_t c) { return glyphs.count(c) != 0; })) continue;
    names.push_back(&w);
    // The running total gives each name an interval as wide as its capped frequency: frequencies
    // 200 and 10 give the bounds 50 and 60, so a pick of 55 takes the second name.
    total += std::min(w.frequency, kNameFrequencyCap);
    cumulative.push_back(total);
  }
  Random random(seed);
  std::vector<std::u16string> out;
  // Names are drawn with replacement, so they can repeat; without a usable name the result is
  // empty.
  for (int i = 0; i < count && !names.empty(); ++i) {
    const double pick = random.Uniform(0, total);
    const size_t at = static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin());
    // The limit guards the index should rounding put the pick past the last bound.
    out.push_back(names[std::min(at, names.size() - 1)]->word);
  }
  return out;
}

std::vector<WrittenLine> NameLines(const ClassSet& classes, const std::vector<DictionaryEntry>& words, int count,
                                   WriterFamily family, uint64_t seed) {
  std::map<char16_t, const Glyph*> glyphs;
  for (const Glyph& g : classes.glyphs) {
    // emplace keeps the first glyph of a code, so later variants are not written. The map points
    // into classes.glyphs, which must stay unchanged while it is in use.
    if (g.code >= 0x4E00) glyphs.emplace(g.code, &g);
  }
  std::vector<WrittenLine> lines;
  Random random(seed);
  for (const std::u16string& name : SampleNames(words, glyphs, count, seed)) {
    lines.push_back(WriteLine(name, glyphs, random.Uniform(60, 110), family, random));
  }
  return lines;
}

}  // namespace qz::recogdata
