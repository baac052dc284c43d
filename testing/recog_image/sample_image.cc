#include "testing/recog_image/sample_image.h"

#include <stdexcept>

namespace qz::recog_image {
namespace {

constexpr int16_t kGlyphBox = 100;

// Strokes as point lists in the 0 .. 100 box.
using Strokes = std::vector<std::vector<int16_t>>;

struct SampleCharacter {
  char16_t code;
  Strokes strokes;
};

const std::vector<SampleCharacter>& Characters() {
  static const std::vector<SampleCharacter> characters = {
      {u'\u4E00', {{5, 50, 50, 48, 95, 50}}},
      {u'\u4E8C', {{20, 25, 50, 24, 80, 25}, {5, 80, 50, 78, 95, 80}}},
      {u'\u4E09', {{15, 10, 50, 9, 85, 10}, {25, 50, 50, 49, 75, 50}, {5, 92, 50, 90, 95, 92}}},
      {u'\u4E2D', {{15, 25, 15, 70}, {15, 25, 85, 25, 85, 70}, {15, 70, 85, 70}, {50, 5, 50, 50, 50, 95}}},
      {u'\u4EBA', {{50, 5, 45, 40, 25, 70, 5, 95}, {47, 45, 70, 70, 95, 95}}},
      {u'\u516B', {{38, 15, 32, 50, 20, 75, 5, 95}, {62, 20, 72, 50, 82, 75, 95, 95}}},
      {u'\u5341', {{5, 45, 50, 44, 95, 45}, {50, 5, 50, 50, 50, 95}}},
      {u'\u53E3', {{12, 12, 12, 88}, {12, 12, 88, 12, 88, 88}, {12, 88, 88, 88}}},
      {u'\u5927', {{5, 35, 50, 34, 95, 35}, {50, 5, 48, 40, 30, 70, 5, 95}, {50, 45, 70, 70, 95, 95}}},
      {u'\u5C0F', {{50, 5, 50, 50, 50, 90, 40, 80}, {28, 35, 20, 55, 8, 72}, {72, 35, 82, 55, 92, 72}}},
      {u'\u5C71', {{50, 5, 50, 50, 50, 90}, {10, 35, 10, 90, 50, 90, 90, 90}, {90, 35, 90, 90}}},
      {u'\u65E5', {{20, 5, 20, 95}, {20, 5, 80, 5, 80, 95}, {20, 50, 80, 50}, {20, 95, 80, 95}}},
  };
  return characters;
}

const SampleCharacter& Find(char16_t code) {
  for (const SampleCharacter& c : Characters()) {
    if (c.code == code) return c;
  }
  throw std::invalid_argument("not a sample character");
}

// Points between the corners of a stroke, about every 5 units, as a pen
// would report them.
void AppendStroke(const std::vector<int16_t>& corners, int16_t left, int16_t top, int16_t size,
                  std::vector<int16_t>* trace) {
  auto place = [&](int v, int origin) { return static_cast<int16_t>(origin + v * (size - 1) / kGlyphBox); };
  for (size_t i = 0; i + 1 < corners.size(); i += 2) {
    const int x = corners[i], y = corners[i + 1];
    if (i + 3 < corners.size()) {
      const int nx = corners[i + 2], ny = corners[i + 3];
      const int steps = std::max(1, std::max(std::abs(nx - x), std::abs(ny - y)) / 5);
      for (int s = 0; s < steps; ++s) {
        trace->push_back(place(x + (nx - x) * s / steps, left));
        trace->push_back(place(y + (ny - y) * s / steps, top));
      }
    } else {
      trace->push_back(place(x, left));
      trace->push_back(place(y, top));
    }
  }
  trace->insert(trace->end(), {-1, 0});
}

Bytes SampleModel() {
  GlyphModelSpec desc;
  // Distances of the template search map onto costs of the line search:
  // cost = (distance' - 22,800) / 4 with distance' = 22,800 + distance.
  desc.distance_classes.assign(14, DistanceClass{0, 1, 22800, 1});
  desc.glyph_distance_class = 13;
  // Each character once at each of a few sizes: the resampled strokes of a
  // small character differ from those of a large one.
  std::vector<Glyph> glyphs;
  for (const SampleCharacter& c : Characters()) {
    for (int16_t size : {30, 45, 65, 101}) {
      std::vector<int16_t> trace = WriteCharacter(c.code, 0, 0, size);
      trace.insert(trace.end(), {-1, -1});
      glyphs.push_back({c.code, trace});
    }
  }
  return GlyphModel(glyphs, desc).Build();
}

uint16_t ClassOf(char16_t code) {
  return static_cast<uint16_t>(code - 0x4DFF);
}

// Order 2 over the Chinese classes: the sample characters are likely, every
// other character unlikely, a few pairs likelier still.
Bytes SampleNgram() {
  NgramSpec desc;
  desc.order = 2;
  desc.top_class = 20945;
  desc.unigram_cost.assign(desc.top_class + 1, 200);
  desc.backoff.assign(desc.top_class + 1, 40);
  for (const SampleCharacter& c : Characters()) {
    desc.unigram_cost[ClassOf(c.code)] = 60;
    desc.backoff[ClassOf(c.code)] = 20;
  }
  const std::u16string pairs[] = {u"\u5927\u4EBA", u"\u4E2D\u5C71", u"\u5C71\u53E3", u"\u4EBA\u53E3",
                                  u"\u5341\u4E09", u"\u4E00\u4E8C", u"\u4E8C\u4E09", u"\u5927\u5C0F"};
  for (const std::u16string& pair : pairs) desc.bigrams.push_back({ClassOf(pair[0]), ClassOf(pair[1]), 30});
  return NgramChunk(desc);
}

// A cost that is lowest when feature `feature` is near `centre` and rises
// on both sides.
LinearModel Valley(uint8_t feature, uint8_t low, uint8_t high, int16_t weight) {
  return {{feature, high, weight}, {feature, low, static_cast<int16_t>(-weight)}};
}

Bytes SampleLayoutModel() {
  LayoutModelSpec desc;
  constexpr uint8_t kGap = 0, kWidth = 6;
  // The final model passes the span-length model's score on.
  LinearModel final_model = {{0, 127, 16384}};
  LinearModel one = Valley(kWidth, 40, 200, 6000);
  LinearModel two = Valley(kWidth, 60, 200, 6000);
  two.push_back({kGap, 32, 3000});
  LinearModel more = two;
  desc.span_models = {final_model, one, two, more};
  return LayoutModelChunk(desc);
}

Bytes SampleLexicon() {
  return WordLexiconBuilder()
      .Add(u"\u5927\u4EBA")
      .Add(u"\u4E2D\u5C71")
      .Add(u"\u5C71\u53E3")
      .Add(u"\u4EBA\u53E3")
      .Add(u"\u5927\u4EBA$\u5C0F")
      .Build();
}

}  // namespace

const std::vector<Glyph>& SampleGlyphs() {
  static const std::vector<Glyph> glyphs = [] {
    std::vector<Glyph> out;
    for (const SampleCharacter& c : Characters()) {
      std::vector<int16_t> trace = WriteCharacter(c.code, 0, 0, kGlyphBox + 1);
      trace.insert(trace.end(), {-1, -1});
      out.push_back({c.code, trace});
    }
    return out;
  }();
  return glyphs;
}

std::u16string SampleCharacters() {
  std::u16string text;
  for (const SampleCharacter& c : Characters()) text.push_back(c.code);
  return text;
}

Bytes SampleLineImage(int32_t preselection) {
  LayoutParams params;
  params.language_weight = 320;
  params.classifier_weight = 32;
  params.layout_weight = 160;
  params.pair_weight = 64;
  params.word_threshold = 60;
  params.word_floor = 20;
  params.word_bonus = 10;
  params.preselection = preselection;
  ChunkBlockBuilder block;
  block.AddChunk("mls", 0, SampleNgram())
      .AddChunk("msg", 0, SampleLayoutModel())
      .AddChunk("dpf", 0, LayoutParamsChunk(params))
      .AddChunk("dpf", 0x15, LayoutParamsChunk(params))
      .AddChunk("mse", 0, SampleLexicon())
      // Segment-pair classifiers that never vote for a merge: modes 3 and 4
      // take each stroke as a segment.
      .AddChunk("gsg", 0, Bytes(56 + 55 * 256, 0));
  return DataImageBuilder().AddSection("CHS", SampleModel()).AddSection("SLM", block.Build()).Build();
}

std::vector<int16_t> WriteCharacter(char16_t code, int16_t left, int16_t top, int16_t size) {
  std::vector<int16_t> trace;
  for (const std::vector<int16_t>& stroke : Find(code).strokes) AppendStroke(stroke, left, top, size, &trace);
  return trace;
}

std::vector<int16_t> WriteLine(const std::u16string& text, const LineLayout& layout) {
  std::vector<int16_t> trace;
  int left = layout.left;
  for (char16_t code : text) {
    std::vector<int16_t> strokes = WriteCharacter(code, static_cast<int16_t>(left), layout.top, layout.size);
    trace.insert(trace.end(), strokes.begin(), strokes.end());
    left += layout.size + layout.gap;
  }
  trace.insert(trace.end(), {-1, -1});
  return trace;
}

}  // namespace qz::recog_image
