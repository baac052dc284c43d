// The beam search driven by a scripted span classifier: path order, the
// merging of equal texts, the column's worst path, the length limit, the
// results, a continued search, the node pool, and the follower boost. These
// search in mode 3 with a unigram model, so a path's total is its mean
// classifier cost plus its summed unigram costs over its length. Then the
// signing window's mode 2, read from the paths' own cost sums: the pair and
// vertical layout costs of an extension, the system lexicon's word windows
// and the boost of a word's followers, and the WORD-lexicon adjustments.
#include "signing/recog/line_search.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/line_paths.h"
#include "signing/recog/line_state.h"
#include "signing/recog/path_lexicons.h"
#include "signing/recog/span_classification.h"
#include "signing/recog/tests/line_state_fixture.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::Bytes;
using Entries = std::vector<std::pair<char16_t, uint16_t>>;

constexpr char16_t A = 0x4E00, B = 0x4E01, C = 0x4E02, D = 0x4E03, E = 0x4E04, F = 0x4E05;

uint16_t ClassOf(char16_t code) {
  return static_cast<uint16_t>(code - 0x4DFF);
}

// A language model of order 1 charging `unigrams` (all other classes 0).
recog_image::NgramSpec Unigrams(const std::map<char16_t, uint8_t>& unigrams = {}) {
  recog_image::NgramSpec ngram{.order = 1, .top_class = 20945};
  ngram.unigram_cost.assign(20946, 0);
  for (const auto& [code, cost] : unigrams) ngram.unigram_cost[ClassOf(code)] = cost;
  return ngram;
}

// The chunks of a search image; a missing model is left out (a missing
// layout model leaves a header the engine refuses). The parameters weigh
// the classifier and the language model alike.
struct SearchChunks {
  std::optional<recog_image::NgramSpec> ngram = Unigrams();
  std::optional<recog_image::LayoutModelSpec> layout = recog_image::LayoutModelSpec{.span_models = {{}, {}, {}, {}}};
  std::optional<recog_image::LayoutParams> params =
      recog_image::LayoutParams{.language_weight = 32, .classifier_weight = 32};
  Bytes system_lexicon = {};
  Bytes word_section = {};
};

Bytes SearchImage(const SearchChunks& chunks = {}) {
  recog_image::ChunkBlockBuilder block;
  if (chunks.ngram) block.AddChunk("mls", 0, recog_image::NgramChunk(*chunks.ngram));
  block.AddChunk("msg", 0, chunks.layout ? recog_image::LayoutModelChunk(*chunks.layout) : Bytes(16, 0));
  if (chunks.params) {
    block.AddChunk("dpf", 0, recog_image::LayoutParamsChunk(*chunks.params));
    block.AddChunk("dpf", 0x15, recog_image::LayoutParamsChunk(*chunks.params));
  }
  if (!chunks.system_lexicon.empty()) block.AddChunk("mse", 0, chunks.system_lexicon);
  recog_image::DataImageBuilder image;
  image.AddSection("CHS", recog_image::ModelBuilder::Minimal().Build()).AddSection("SLM", block.Build());
  if (!chunks.word_section.empty()) image.AddSection("WORD", chunks.word_section);
  return image.Build();
}

// The lists the scripted classifier gives: position -> lists by span index.
std::map<int32_t, std::vector<Entries>> g_script;
// Whether the current lists were empty when a position was classified.
std::map<int32_t, bool> g_found_empty;

void ScriptedClassifier(int32_t position, uint8_t* state) {
  bool empty = true;
  for (int32_t k = 0; k < kMaxSpanSegments; ++k) empty = empty && CurrentSpanList(state, k).Count() == 0;
  g_found_empty[position] = empty;
  for (int32_t k = 0; k < kMaxSpanSegments; ++k) CurrentSpanList(state, k).Clear();
  const auto it = g_script.find(position);
  if (it == g_script.end()) return;
  for (size_t k = 0; k < it->second.size(); ++k) {
    SpanList list = CurrentSpanList(state, static_cast<int32_t>(k));
    for (size_t j = 0; j < it->second[k].size(); ++j) {
      list.Set(static_cast<int32_t>(j), it->second[k][j].first, it->second[k][j].second);
    }
  }
}

struct Result {
  std::u16string text;
  uint32_t total;
  std::vector<int> ends;
  friend bool operator==(const Result&, const Result&) = default;
};

std::vector<Result> Results(const uint8_t* state) {
  std::vector<Result> results;
  for (int r = 0; r < state[line_state::kResultCount]; ++r) {
    const uint8_t* record = state + line_state::kResults + r * line_result::kSize;
    Result result{u"", base::LoadLe32(record + line_result::kTotalCost), {}};
    for (uint32_t i = 0; i < base::LoadLe32(record + line_result::kLength); ++i) {
      result.text.push_back(static_cast<char16_t>(base::LoadLe16(record + line_result::kText + 2 * i)));
      result.ends.push_back(record[line_result::kSegmentEnds + i]);
    }
    results.push_back(result);
  }
  return results;
}

std::vector<std::u16string> Texts(const uint8_t* state) {
  std::vector<std::u16string> texts;
  for (const Result& r : Results(state)) texts.push_back(r.text);
  return texts;
}

class LineSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script.clear();
    g_found_empty.clear();
  }
  int32_t Search(testing::LineStateFixture& line, int32_t start, int32_t end, int32_t max = 10) {
    return SearchLineWith(start, end, max, line.state(), ScriptedClassifier);
  }
};

TEST_F(LineSearchTest, OneSegmentGivesEachCodeOrderedByClassifierAndLanguageCost) {
  testing::LineStateFixture line(SearchImage({.ngram = Unigrams({{B, 100}, {D, 7}})}), 3);
  ASSERT_TRUE(line.initialised());
  g_script[0] = {{{A, 500}, {B, 100}, {C, 150}, {D, 300}, {E, 306}, {F, 10}}};
  ASSERT_EQ(Search(line, 0, 0), kSearchDone);
  // B pays 100 and D 7 in the language model.
  const std::vector<std::pair<char16_t, uint32_t>> expected = {{F, 10},  {C, 150}, {B, 200},
                                                               {E, 306}, {D, 307}, {A, 500}};
  const std::vector<Result> results = Results(line.state());
  ASSERT_EQ(results.size(), expected.size());
  for (size_t r = 0; r < expected.size(); ++r) {
    EXPECT_EQ(results[r], (Result{std::u16string(1, expected[r].first), expected[r].second, {0}})) << r;
  }
  // At most `max` results.
  ASSERT_EQ(Search(line, 0, 0, 2), kSearchDone);
  EXPECT_EQ(Texts(line.state()), (std::vector<std::u16string>{std::u16string(1, F), std::u16string(1, C)}));
}

TEST_F(LineSearchTest, TheSameTextThroughTwoSegmentationsKeepsTheCheaper) {
  testing::LineStateFixture line(SearchImage(), 3);
  g_script[0] = {{{A, 100}}};
  g_script[1] = {{}, {{A, 50}}};
  g_script[2] = {{{B, 50}}, {{B, 300}}};
  ASSERT_EQ(Search(line, 0, 2), kSearchDone);
  const std::u16string ab = {A, B};
  EXPECT_EQ(Results(line.state()), (std::vector<Result>{{ab, 50, {1, 2}}}));
}

// Totals are the costs. With three slots, C (tied with B as the worst) is
// the worst as the later slot, D replaces it on the tie, and F, dearer
// than every kept path, is dropped.
TEST_F(LineSearchTest, AFullColumnReplacesItsWorstWithAPathThatIsNotDearer) {
  testing::LineStateFixture line(SearchImage(), 3, 3);
  ASSERT_TRUE(line.initialised());
  g_script[0] = {{{A, 100}, {B, 200}, {C, 200}, {D, 200}, {F, 250}}};
  ASSERT_EQ(Search(line, 0, 0), kSearchDone);
  std::vector<std::u16string> texts = Texts(line.state());
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], std::u16string(1, A));
  std::sort(texts.begin() + 1, texts.end());
  EXPECT_EQ(texts[1], std::u16string(1, B));
  EXPECT_EQ(texts[2], std::u16string(1, D));
}

TEST_F(LineSearchTest, PathsStopGrowingAt31Characters) {
  testing::LineStateFixture line(SearchImage(), 3);
  for (int32_t i = 0; i < 40; ++i) g_script[i] = {{{A, 100}, {B, 200}}};
  ASSERT_EQ(Search(line, 0, 39), kSearchDone);
  EXPECT_EQ(line.state()[line_state::kSearchStopped], 1);
  const std::vector<Result> results = Results(line.state());
  ASSERT_EQ(results.size(), 10u);
  for (const Result& r : results) {
    EXPECT_EQ(r.text.size(), 31u);
    EXPECT_EQ(r.ends.back(), 30);
  }
}

TEST_F(LineSearchTest, MissingModelsOrNoPath) {
  struct Case {
    const char* name;
    Bytes image;
    int32_t answer;
  };
  const Case cases[] = {
      {"no language model", SearchImage({.ngram = std::nullopt}), kSearchModelMissing},
      {"a layout model the engine refuses", SearchImage({.layout = std::nullopt}), kSearchModelMissing},
      {"no parameters", SearchImage({.params = std::nullopt}), kSearchModelMissing},
      {"no candidates anywhere", SearchImage(), kSearchNoPath},
  };
  for (const Case& c : cases) {
    testing::LineStateFixture line(c.image, 3);
    EXPECT_EQ(Search(line, 0, 3), c.answer) << c.name;
    EXPECT_EQ(line.state()[line_state::kResultCount], 0) << c.name;
  }
}

// The columns of positions 0 .. 20 hold the paths of positions 7 .. 20. A
// search continued from position 10 neither extends the paths of position
// 17 (in the column of position 3) with a span from position 4, nor sees
// the span lists of the earlier search.
TEST_F(LineSearchTest, AContinuedSearchReadsOnlyColumnsOfItsPositions) {
  testing::LineStateFixture line(SearchImage(), 3);
  for (int32_t i = 0; i <= 20; ++i) g_script[i] = {{{A, 100}}};
  ASSERT_EQ(Search(line, 0, 20), kSearchDone);
  for (int32_t i = 10; i <= 12; ++i) g_script[i] = {{{B, 100}}};
  g_script[10].resize(7);
  g_script[10][6] = {{C, 0}};
  ASSERT_EQ(Search(line, 10, 12), kSearchDone);
  EXPECT_TRUE(g_found_empty[10]);
  const std::vector<Result> results = Results(line.state());
  ASSERT_EQ(results.size(), 1u);
  std::u16string expected(10, A);
  expected += std::u16string(3, B);
  EXPECT_EQ(results[0].text, expected);
  EXPECT_EQ(results[0].ends.back(), 12);
}

// Two WORD lexicons of every word of up to 9 characters over two codes give
// each path two cursors, one of them in a node of the pool. Over a long line the nodes of dropped
// and replaced paths come back: every node is free or held by a kept path,
// and the paths of the last positions still get theirs.
TEST_F(LineSearchTest, CursorNodesOfDroppedPathsReturnToThePool) {
  recog_image::WordLexiconBuilder words;
  for (int length = 2; length <= 9; ++length) {
    for (int bits = 0; bits < (1 << length); ++bits) {
      std::u16string word;
      for (int i = 0; i < length; ++i) word.push_back((bits >> i) & 1 ? B : A);
      words.Add(word);
    }
  }
  const Bytes image = SearchImage({.word_section = words.Build()});
  SectionOffsets sections;
  ASSERT_EQ(LocateSections(recog_image::AlignedImage(image).data(), static_cast<uint32_t>(image.size()), &sections), 0);
  constexpr uint32_t kBeam = 6;
  testing::LineStateFixture line(image, 3, kBeam, {sections.word_section, sections.word_section});
  ASSERT_TRUE(line.initialised());
  // Characters of three or four segments: no path reaches 31 characters.
  for (int32_t i = 0; i < 80; ++i) g_script[i] = {{}, {}, {{A, 100}, {B, 110}}, {{A, 300}, {B, 320}}};
  ASSERT_EQ(Search(line, 0, 79), kSearchDone);
  ASSERT_EQ(line.state()[line_state::kSearchStopped], 0);
  PathColumns columns(line.state());
  int32_t held = 0, with_both = 0, complete = 0;
  for (int32_t position = 66; position < 80; ++position) {
    for (int32_t slot = 0; slot < columns.CountAt(position); ++slot) {
      const LinePath path = columns.Get(position, slot);
      if (path.word_cursors.next != 0) ++held;
      if (path.word_cursors.cursor.node != 0) {
        ++with_both;
        complete += path.word_cursors.next != 0 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(FreeCursorNodes(line.state()) + held, static_cast<int32_t>(14 * kBeam));
  // The pool has one node per path slot, so a child made while every slot
  // holds one goes without; nodes still flow to the last positions' paths.
  EXPECT_GT(with_both, static_cast<int32_t>(10 * kBeam));
  EXPECT_GE(complete, with_both - 2);
}

// The path of `text` kept in the column of `position`.
std::optional<LinePath> PathAt(uint8_t* state, int32_t position, const std::u16string& text) {
  PathColumns columns(state);
  for (int32_t slot = 0; slot < columns.CountAt(position); ++slot) {
    const LinePath path = columns.Get(position, slot);
    if (std::u16string(path.text, path.length) == text) return path;
  }
  return std::nullopt;
}

// One segment per box (x0, y0, x1, y1).
void SetBoxes(testing::LineStateFixture& line, const std::vector<std::array<int, 4>>& boxes) {
  std::vector<testing::StrokePoints> strokes;
  for (const auto& [x0, y0, x1, y1] : boxes) strokes.push_back(testing::StraightStroke(x0, y0, x1, y1));
  line.SetStrokes(strokes);
}

// Three rows of costs x + offset for each offset x (0 .. 255).
std::vector<std::array<int16_t, 256>> RelationRows(int top, int bottom, int centre) {
  std::vector<std::array<int16_t, 256>> rows(3);
  for (int x = 0; x < 256; ++x) {
    rows[0][x] = static_cast<int16_t>(x + top);
    rows[1][x] = static_cast<int16_t>(x + bottom);
    rows[2][x] = static_cast<int16_t>(x + centre);
  }
  return rows;
}

// A (segment 0), B (segments 1 and 2), then one candidate X for segment 3,
// lower by 15 pixels. Spans cost 127 + f6 / 2 (f6 = width x 128 / 40),
// a span of several segments at most 150 when it is squarish; the class
// pair (1, 1) costs 127 + p0 / 2, other pairs 127. Vertical relations by
// the rows x - 60, x, x for (1, 1) and x + 20, x, x for (1, 2); X's offsets
// against B (divisor 42) are all 15 x 128 / 42 + 128 = 173.
//   A: layout 159 (f6 64), pair 128.
//   AB: layout + 150 (f6 134: 194, capped); pair + 187 (p0 20 x 256 / 42 =
//     121) + 64 (the relation, (68 + 128 + 128) / 3 = 108, raised to 128,
//     x 64 / 128): 379; mean (1000 + 500) / 2 = 750.
//   ABX: layout + 191 (f6 128); pair + 248 for class 1 (p0 40 x 256 / 42 =
//     243) or 127, plus the relation t x 64 / 128.
TEST_F(LineSearchTest, WindowModeChargesThePairAndVerticalRelationOfEachExtension) {
  constexpr char16_t kUnlisted = D, kIdeographicComma = 0x3001, kComma = 0xFF0C, kStop = 0x3002;
  struct Case {
    const char* name;
    int16_t mode;
    int16_t vertical_weight;
    char16_t code;
    uint16_t cost;
    int16_t last_cost, mean_cost, pair_cost, layout_cost;
  };
  const Case cases[] = {
      // Relation (113 + 173 + 173) / 3 = 153: + 248 + 76.
      {"a listed pair", 2, 64, C, 2000, 2000, 1166, 379 + 324, 500},
      // An unlisted pair: 127, raised to 128: + 127 + 64; the cost stays.
      {"an unlisted pair", 2, 64, kUnlisted, 3500, 3500, 1666, 379 + 191, 500},
      // The top row alone (113), raised to 128; the cost stays.
      {"an ideographic comma", 2, 64, kIdeographicComma, 4000, 4000, 1833, 379 + 312, 500},
      // 113 <= 128 and the cost above 3134: (5 x 4000 + 8325) / 8.
      {"a comma costing 4000", 2, 64, kComma, 4000, 3540, 1680, 379 + 312, 500},
      {"a comma costing 3100", 2, 64, kComma, 3100, 3000, 1500, 379 + 312, 500},
      // Not above 3000: the cost stays and so does the relation, 113 x 64 / 128.
      {"a comma costing 3000", 2, 64, kComma, 3000, 3000, 1500, 379 + 248 + 56, 500},
      // Pair (1, 2): the top row, 193, above 128: + 127 + 96; the cost stays.
      {"a full stop over a high relation", 2, 64, kStop, 4000, 4000, 1833, 379 + 223, 500},
      {"no vertical weight", 2, 0, kComma, 4000, 4000, 1833, 128 + 187 + 248, 500},
      // Mode 3: no pair costs, no layout beyond the first character's 4.
      {"mode 3", 3, 64, kComma, 4000, 4000, 1833, 128, 4},
  };
  for (const Case& c : cases) {
    recog_image::LayoutModelSpec layout{.span_models = {{{14, 0, 16384}}, {}, {}, {}}};
    layout.classes = 3;
    layout.class_pairs = {{}, {}, {}, {}, {{0, 0, 16384}}};
    layout.code_classes = {{A, 1}, {B, 1}, {C, 1}, {kIdeographicComma, 1}, {kComma, 1}, {kStop, 2}};
    layout.vertical_pairs = {{1, 1, RelationRows(-60, 0, 0)}, {1, 2, RelationRows(20, 0, 0)}};
    layout.vertical_weight = c.vertical_weight;
    testing::LineStateFixture line(SearchImage({.layout = layout}), c.mode);
    ASSERT_TRUE(line.initialised()) << c.name;
    SetBoxes(line, {{0, 10, 19, 39}, {30, 10, 49, 39}, {52, 10, 71, 39}, {90, 25, 129, 54}});
    g_script.clear();
    g_script[0] = {{{A, 1000}}};
    g_script[2] = {{}, {{B, 500}}};
    g_script[3] = {{{c.code, c.cost}}};
    ASSERT_EQ(Search(line, 0, 3), kSearchDone) << c.name;
    const std::optional<LinePath> path = PathAt(line.state(), 3, {A, B, c.code});
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(path->last_cost, c.last_cost) << c.name;
    EXPECT_EQ(path->mean_cost, c.mean_cost) << c.name;
    EXPECT_EQ(path->pair_cost, c.pair_cost) << c.name;
    EXPECT_EQ(path->layout_cost, c.layout_cost) << c.name;
  }
}

// The system lexicon holds the word ABC with the follower D. G (segments 0
// and 1) is no word, so the window restarts at A (segment 2); AB is a
// prefix and keeps it; ABC (C on segments 4 and 5) is a word: its
// follower is boosted in the list of the span from the window's segment to
// the position, 2 .. 5, the list G is then extended with. The boost's mean
// is (900 + C's cost) / 3, the word's three characters; B has rank 1.
TEST_F(LineSearchTest, AWordOfTheSystemLexiconBoostsItsFollowers) {
  constexpr char16_t G = 0x4E06, H = 0x4E07, I = 0x4E08;
  const Bytes lexicon = recog_image::WordLexiconBuilder().Add({A, B, C}).Add({A, B, C, u'$', D}).Build();
  struct Case {
    const char* name;
    Entries before_c;  // ahead of C in its list
    uint16_t c_cost;
    Entries word_span, boosted;
  };
  const Case cases[] = {
      // Mean 800, ranks 1 + 0: x = 800 + 100, + 100 at entry 2.
      {"a later follower", {}, 1500, {{F, 100}, {H, 200}, {D, 5000}}, {{F, 100}, {H, 200}, {D, 1000}}},
      // Mean 2000, less 500 (two characters or more) and 1000 (three): 500;
      // ranks 1 + 4, no rank bonus; the offset 200 is kept.
      {"the first candidate a follower",
       {{E, 10}, {F, 20}, {H, 30}, {I, 40}},
       5100,
       {{D, 3000}, {F, 3200}},
       {{D, 500}, {F, 700}}},
  };
  // Each window starts at the last character of a word or of a mismatch.
  struct Window {
    std::u16string text;
    int32_t position;
    uint8_t start;
    int16_t segment;
    bool cursor;
  };
  const Window windows[] = {{{G, A}, 2, 1, 2, false},
                            {{G, A, B}, 3, 1, 2, true},
                            {{G, A, E}, 3, 2, 3, false},
                            {{G, A, B, C}, 5, 3, 4, false}};
  for (const Case& c : cases) {
    testing::LineStateFixture line(SearchImage({.system_lexicon = lexicon}), 2);
    ASSERT_TRUE(line.initialised()) << c.name;
    SetBoxes(
        line,
        {{0, 10, 9, 39}, {12, 10, 21, 39}, {30, 10, 49, 39}, {60, 10, 79, 39}, {90, 10, 99, 39}, {102, 10, 111, 39}});
    Entries c_list = c.before_c;
    c_list.emplace_back(C, c.c_cost);
    g_script.clear();
    g_script[1] = {{}, {{G, 400}}};
    g_script[2] = {{{A, 600}}};
    g_script[3] = {{{E, 50}, {B, 900}}};
    g_script[5] = {{}, c_list, {}, c.word_span};
    ASSERT_EQ(Search(line, 0, 5), kSearchDone) << c.name;
    SpanList boosted = CurrentSpanList(line.state(), 3);
    Entries after;
    for (int32_t j = 0; j < boosted.Count(); ++j) after.emplace_back(boosted.code(j), boosted.cost(j));
    EXPECT_EQ(after, c.boosted) << c.name;
    for (const auto& [code, cost] : c.boosted) {
      const std::optional<LinePath> path = PathAt(line.state(), 5, {G, code});
      ASSERT_TRUE(path.has_value()) << c.name;
      EXPECT_EQ(path->last_cost, cost) << c.name << " extends G at the boosted cost";
    }
    for (const Window& w : windows) {
      const std::optional<LinePath> path = PathAt(line.state(), w.position, w.text);
      ASSERT_TRUE(path.has_value()) << c.name << " " << w.text.size();
      EXPECT_EQ(path->window_start, w.start) << c.name << " " << w.text.size();
      EXPECT_EQ(path->window_segment, w.segment) << c.name << " " << w.text.size();
      EXPECT_EQ(path->system_cursor.node != 0, w.cursor) << c.name << " " << w.text.size();
    }
  }
}

// WORD-lexicon adjustments with P6 60, P7 20, P8 10 and the bigram costs AB
// 100, BC 55, CD 45 (every other pair and every single code 0). A pair of
// a matched word costing f pays f - 60 above 60, then 40 - f, when f - 10
// is above 40; otherwise it earns 10. A match's last pair costing above 60
// earns the excess.
TEST_F(LineSearchTest, WordLexiconsAdjustTheLanguageCostOfMatchedPairs) {
  recog_image::NgramSpec ngram{.order = 2, .top_class = 20945};
  ngram.unigram_cost.assign(20946, 0);
  ngram.bigrams = {{ClassOf(A), ClassOf(B), 100}, {ClassOf(B), ClassOf(C), 55}, {ClassOf(C), ClassOf(D), 45}};
  const recog_image::LayoutParams params{
      .language_weight = 32, .classifier_weight = 32, .word_threshold = 60, .word_floor = 20, .word_bonus = 10};
  struct Case {
    const char* name;
    std::vector<std::u16string> words;
    std::u16string line;
    int16_t language_cost;
    uint8_t word_result, word_start;
  };
  const Case cases[] = {
      // 100 - 40 (last pair) - 20 (AB: + 40, + 40 - 100).
      {"a word", {{A, B}}, {A, B}, 40, 2, 2},
      // AB a prefix: 100 - 40 = 60. ABC: + 55, - 20 (AB) - 15 (BC: 40 - 55).
      {"a prefix, then the word", {{A, B, C}}, {A, B, C}, 80, 2, 3},
      // AB a prefix (60), ABD none: AB's excess 40 comes back.
      {"a prefix, then no word", {{A, B, C}}, {A, B, D}, 100, 0, 2},
      // 45 - 10 is not above 40: 45, less the bonus.
      {"a cheap pair", {{C, D}}, {C, D}, 35, 2, 2},
      // AB a word and a prefix: 100 - 40 - 20, the match keeps its start;
      // ABC: + 55 - 20 - 15.
      {"a word that is also a prefix", {{A, B}, {A, B, C}}, {A, B, C}, 60, 2, 3},
      // AB no word: the match starts again at B; BC: 100 + 55 - 15.
      {"a word after a mismatch", {{B, C}}, {A, B, C}, 140, 2, 3},
      {"no WORD lexicon", {}, {A, B}, 100, 0, 1},
  };
  for (const Case& c : cases) {
    recog_image::WordLexiconBuilder words;
    for (const std::u16string& word : c.words) words.Add(word);
    const Bytes image =
        SearchImage({.ngram = ngram, .params = params, .word_section = c.words.empty() ? Bytes{} : words.Build()});
    SectionOffsets sections;
    ASSERT_EQ(LocateSections(recog_image::AlignedImage(image).data(), static_cast<uint32_t>(image.size()), &sections),
              0);
    std::vector<uint32_t> slots;
    if (!c.words.empty()) slots.push_back(sections.word_section);
    testing::LineStateFixture line(image, 2, 28, slots);
    ASSERT_TRUE(line.initialised()) << c.name;
    std::vector<std::array<int, 4>> boxes;
    g_script.clear();
    for (int32_t i = 0; i < static_cast<int32_t>(c.line.size()); ++i) {
      boxes.push_back({30 * i, 10, 30 * i + 19, 39});
      g_script[i] = {{{c.line[i], 100}}};
    }
    SetBoxes(line, boxes);
    const auto end = static_cast<int32_t>(c.line.size()) - 1;
    ASSERT_EQ(Search(line, 0, end), kSearchDone) << c.name;
    const std::optional<LinePath> path = PathAt(line.state(), end, c.line);
    ASSERT_TRUE(path.has_value()) << c.name;
    EXPECT_EQ(path->language_cost, c.language_cost) << c.name;
    EXPECT_EQ(path->word_result, c.word_result) << c.name;
    EXPECT_EQ(path->word_start, c.word_start) << c.name;
  }
}

TEST(LinePathTest, HashAndTotal) {
  EXPECT_EQ(PathHash(0, 0x4E00), 78u);
  EXPECT_EQ(PathHash(0, 0x00FF), 0x0FFFF011u);  // a negative low byte, the top bits folded
  EXPECT_EQ(PathHash(PathHash(PathHash(0, 0x4E00), 0x4E8C), 0x4E09), 0x470EDEu);

  const PathWeights weights{32, 64, 16, 8};
  LinePath path{};
  EXPECT_EQ(PathTotalCost(path, weights), 0u);
  path.length = 2;
  path.mean_cost = 100;
  path.language_cost = 50;
  path.layout_cost = 40;
  path.pair_cost = 128;
  // (64 x 2 x 100 + 32 x 50 + 16 x 40 + 8 x 128) / 64.
  EXPECT_EQ(PathTotalCost(path, weights), (12800u + 1600 + 640 + 1024) / 64);
  path.language_cost = -32768;
  EXPECT_EQ(PathTotalCost(path, weights), 0u);
  path.mean_cost = 32767;
  path.language_cost = 32767;
  EXPECT_EQ(PathTotalCost(path, PathWeights{INT32_MAX, INT32_MAX, 0, 0}), 65535u);
}

// FollowerBoost as built: which entry of the list it lowers, in which order
// the rules apply, and the offset each list keeps after its first boost.
TEST(FollowerBoostTest, PinnedOrder) {
  const char16_t followers[] = {B, C};
  struct Step {
    int32_t a, m, r1, r2;
  };
  struct Case {
    const char* name;
    Entries list;
    std::vector<Step> steps;
    Entries after;
  };
  const Case cases[] = {
      // a 2000 - 500 (m 2) = 1500; s 1: d -800 -> a 700, v 1000 - 800 = 200;
      // t = 200; offset 300; second 500.
      {"first code a follower", {{B, 1000}, {A, 1300}}, {{2000, 2, 0, 1}}, {{B, 200}, {A, 500}}},
      // s 5: no rank bonus; t = min(1500, 1000) = 1000, not below the cost.
      {"first code a follower, no gain", {{B, 1000}, {A, 1300}}, {{2000, 2, 3, 2}}, {{B, 1000}, {A, 1300}}},
      // The second boost uses the kept offset (300): a 600 - 1000 + 200 below 200.
      {"kept offset", {{B, 1000}, {A, 1300}}, {{2000, 2, 0, 1}, {600, 1, 0, 1}}, {{B, 0}, {A, 100}}},
      // A negative mean saturates at 0 instead of wrapping.
      {"never below 0", {{B, 1000}, {A, 1000}}, {{0, 1, 0, 0}}, {{B, 0}, {A, 0}}},
      // A kept offset of 0 is an offset, not "none kept": the second boost
      // lowers to its mean (350 - 200), not to the first cost less 200.
      {"offset 0 kept", {{B, 1000}, {A, 1000}}, {{1500, 1, 0, 1}, {350, 1, 0, 4}}, {{B, 150}, {A, 150}}},
      {"second code a follower", {{A, 900}, {C, 1000}}, {{300, 1, 2, 2}}, {{A, 300}, {C, 400}}},
      // x = 1000 + 500, +100 at entry 2: the follower at entry 3 takes 1700.
      {"a later follower",
       {{A, 10}, {D, 20}, {E, 30}, {C, 5000}},
       {{1000, 1, 3, 3}},
       {{A, 10}, {D, 20}, {E, 30}, {C, 1700}}},
      // x = 100 + 100 at entry 2, empty: below the last cost, B replaces it.
      {"placed over the last entry", {{A, 10}, {D, 900}}, {{0, 1, 0, 1}}, {{A, 10}, {B, 200}}},
      {"placed behind the last entry", {{A, 10}, {D, 20}}, {{0, 1, 0, 1}}, {{A, 10}, {D, 20}, {B, 200}}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> words(line_state::kFixedPartEnd / 4, 0);
    auto* state = reinterpret_cast<uint8_t*>(words.data());
    SpanList list = CurrentSpanList(state, 2);
    for (size_t j = 0; j < c.list.size(); ++j) list.Set(static_cast<int32_t>(j), c.list[j].first, c.list[j].second);
    ClearFollowerOffsets();
    for (const Step& s : c.steps) FollowerBoost(2, followers, 2, s.a, s.m, s.r1, s.r2, state);
    Entries after;
    for (int32_t j = 0; j < list.Count(); ++j) after.emplace_back(list.code(j), list.cost(j));
    EXPECT_EQ(after, c.after) << c.name;
  }
}

}  // namespace
}  // namespace qz::recog
