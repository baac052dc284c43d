// Span classification: the rules on candidate lists as tables, and spans of
// a line classified by the character recogniser of the sample image.
#include "signing/recog/span_classification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/line_state.h"
#include "signing/recog/recog.h"
#include "signing/recog/tests/line_state_fixture.h"
#include "testing/recog_image/sample_image.h"

namespace qz::recog {
namespace {

using testing::LineStateFixture;
using testing::StraightStroke;
using testing::StrokePoints;
using Entries = std::vector<std::pair<uint16_t, uint16_t>>;

// A list buffer holding `entries`.
struct ListBuffer {
  // The array starts zeroed, so the slot behind the last entry has code 0, which is where Read
  // stops.
  explicit ListBuffer(const Entries& entries) {
    for (size_t j = 0; j < entries.size(); ++j)
      list().Set(static_cast<int32_t>(j), entries[j].first, entries[j].second);
  }
  // Each call makes a new view of the same bytes, so what a rule writes through one view shows in
  // the next.
  SpanList list() { return SpanList(bytes); }
  uint8_t bytes[line_state::kSpanListBytes] = {};
};

// Code 0 ends the list, whatever its cost. A list that fills every slot has no such end, so the
// index is bounded too.
Entries Read(SpanList list) {
  Entries out;
  for (int32_t j = 0; j < kSpanListEntries && list.code(j) != 0; ++j) out.emplace_back(list.code(j), list.cost(j));
  return out;
}

void Write(SpanList list, const Entries& entries) {
  list.Clear();
  for (size_t j = 0; j < entries.size(); ++j) list.Set(static_cast<int32_t>(j), entries[j].first, entries[j].second);
}

// The rules edit the list in place, so each row gets a fresh buffer and the whole list is
// compared, including the entries a rule must leave alone.
TEST(CandidateRulesTest, EachRule) {
  struct Case {
    const char* name;
    Entries in;
    int32_t width;
    Entries out;
  };
  // Rows come in pairs around a limit. A tie at 40 lowers the first cost to 39, but at 0 nothing
  // is left to take off. Width 5 raises U+4E00 to 5000, while width 6 leaves it at 70, and a lone
  // candidate keeps its 40 even at width 3. In the last row only U+FF10 and U+FF4F drop to 10;
  // U+4E00 and U+53E3 keep their costs between and after them.
  const Case cases[] = {
      {"one candidate: no rule", {{0x4E00, 40}}, 3, {{0x4E00, 40}}},
      {"tie of the first two costs", {{0x5927, 40}, {0x592A, 40}}, 50, {{0x5927, 39}, {0x592A, 40}}},
      {"tie at 0 stays", {{0x5927, 0}, {0x592A, 0}}, 50, {{0x5927, 0}, {0x592A, 0}}},
      {"U+4E00 gets U+FF0D second at its cost",
       {{0x4E00, 70}, {0x4E8C, 90}, {0x5341, 95}},
       50,
       {{0x4E00, 70}, {0xFF0D, 70}, {0x5341, 95}}},
      {"U+4E00 of a narrow span costs 5000", {{0x4E00, 70}, {0x4E8C, 90}}, 5, {{0x4E00, 5000}, {0xFF0D, 5000}}},
      {"U+FF0D among the others stays where it is",
       {{0x4E00, 70}, {0x4E8C, 90}, {0xFF0D, 95}},
       6,
       {{0x4E00, 70}, {0x4E8C, 90}, {0xFF0D, 95}}},
      {"three and le tie", {{0x4E86, 10}, {0xFF13, 30}}, 50, {{0x4E86, 10}, {0xFF13, 10}}},
      {"round forms take the first cost",
       {{0xFF2F, 10}, {0x4E00, 20}, {0xFF10, 30}, {0xFF4F, 40}, {0x53E3, 50}},
       50,
       {{0xFF2F, 10}, {0x4E00, 20}, {0xFF10, 10}, {0xFF4F, 10}, {0x53E3, 50}}},
  };
  for (const Case& c : cases) {
    ListBuffer buffer(c.in);
    CandidateRules(buffer.list(), static_cast<int32_t>(c.in.size()), c.width);
    EXPECT_EQ(Read(buffer.list()), c.out) << c.name;
  }
}

// When a span absorbs, all costs of its list drop by 500, not below 0, and all costs of the single
// span rise by 2000: 300 and 900 become 0 and 400, 100 and 200 become 2100 and 2200. The other
// rows each break one condition and expect both lists unchanged.
TEST(AbsorbPunctuationTest, EachRule) {
  constexpr uint16_t kXia = 0x4E0B;  // absorbs punctuation
  constexpr uint16_t kYi = 0x4E00;   // does not
  struct Case {
    const char* name;
    int32_t longest;
    Entries single;                // current list 0
    std::vector<Entries> spans;    // current lists 1 ..
    std::vector<Entries> shorter;  // previous lists 0 ..
    Entries single_after;
    std::vector<Entries> spans_after;
  };
  // Most rows have the same code on top of the longer span and in the shorter one. The arrow row
  // shows that U+77E2 also matches U+5348. The last row shows that the search goes on past a span
  // that fails: the list of length 2 drops from 600 to 100 and the one before it stays.
  const Case cases[] = {
      {"absorbed: a top cost of 300 becomes 0",
       1,
       {{0x4E8C, 100}, {0x3001, 200}},
       {{{kXia, 300}, {kYi, 900}}},
       {{{kXia, 200}}},
       {{0x4E8C, 2100}, {0x3001, 2200}},
       {{{kXia, 0}, {kYi, 400}}}},
      {"no punctuation among the single span's candidates",
       1,
       {{0x4E8C, 100}},
       {{{kXia, 300}}},
       {{{kXia, 200}}},
       {{0x4E8C, 100}},
       {{{kXia, 300}}}},
      {"no longer span at the line's start", 0, {{0xFF0E, 100}}, {}, {}, {{0xFF0E, 100}}, {}},
      {"a full-width comma needs a margin of 500 only",
       1,
       {{0xFF0C, 100}},
       {{{kXia, 700}}},
       {{{kXia, 200}}},
       {{0xFF0C, 100}},
       {{{kXia, 700}}}},
      {"the top code must absorb punctuation",
       1,
       {{0xFF0E, 100}},
       {{{kYi, 300}}},
       {{{kYi, 200}}},
       {{0xFF0E, 100}},
       {{{kYi, 300}}}},
      {"arrow and noon", 1, {{0xFF0E, 100}}, {{{0x77E2, 300}}}, {{{0x5348, 200}}}, {{0xFF0E, 2100}}, {{{0x77E2, 0}}}},
      {"a top cost of 5000 is not absorbed",
       1,
       {{0xFF0E, 100}},
       {{{kXia, 5000}}},
       {{{kXia, 4500}}},
       {{0xFF0E, 100}},
       {{{kXia, 5000}}}},
      {"the shorter span's match must be among its first five",
       1,
       {{0xFF0E, 100}},
       {{{kXia, 300}}},
       {{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {kXia, 200}}},
       {{0xFF0E, 100}},
       {{{kXia, 300}}}},
      {"the first span that absorbs",
       2,
       {{0x3001, 100}},
       {{{kYi, 300}}, {{kXia, 600}}},
       {{{kYi, 100}}, {{kXia, 200}}},
       {{0x3001, 2100}},
       {{{kYi, 300}}, {{kXia, 100}}}},
  };
  for (const Case& c : cases) {
    // 32-bit words give the state 4-byte alignment, and zeros make every list empty until it is
    // written. No segments follow the fixed part, as these lists are all that the rule is given
    // here.
    std::vector<uint32_t> words(line_state::kFixedPartEnd / 4, 0);
    auto* state = reinterpret_cast<uint8_t*>(words.data());
    Write(CurrentSpanList(state, 0), c.single);
    // Entry k goes to current list k + 1, because list 0 holds the single span, while its shorter
    // counterpart goes to previous list k. A row must keep the two vectors in step.
    for (size_t k = 0; k < c.spans.size(); ++k) Write(CurrentSpanList(state, static_cast<int32_t>(k + 1)), c.spans[k]);
    for (size_t k = 0; k < c.shorter.size(); ++k) {
      Write(PreviousSpanList(state, static_cast<int32_t>(k)), c.shorter[k]);
    }
    AbsorbPunctuation(c.longest, state);
    EXPECT_EQ(Read(CurrentSpanList(state, 0)), c.single_after) << c.name;
    // Only the lists named in spans_after are compared, so a row has to name each longer span it
    // wants checked, also the unchanged ones.
    for (size_t k = 0; k < c.spans_after.size(); ++k) {
      EXPECT_EQ(Read(CurrentSpanList(state, static_cast<int32_t>(k + 1))), c.spans_after[k]) << c.name << " " << k;
    }
  }
}

TEST(AdjustForPositionTest, EachRule) {
  struct Case {
    const char* name;
    int32_t position, end, language;
    Entries in, out;
  };
  // '/' and '{' are the direct neighbours of '0' and 'z' in ASCII, so they catch a range that
  // reaches one code too far. The cost 5 becomes 6, the smallest change that 20% makes here.
  const Entries mixed = {{'a', 1000}, {0x4E00, 1000}, {'0', 5}, {'{', 100}, {'/', 100}};
  // In the Japanese rows only the second code is replaced. Its cost of 20 and the third entry
  // stay, and at the last position the 20% rule does not apply.
  const Case cases[] = {
      {"ASCII letters and digits cost 20% more before the end",
       2,
       3,
       kRecogSimplifiedChinese,
       mixed,
       {{'a', 1200}, {0x4E00, 1000}, {'0', 6}, {'{', 100}, {'/', 100}}},
      {"not at the last position", 3, 3, kRecogSimplifiedChinese, mixed, mixed},
      {"Japanese: more stop-like codes make the second U+3002",
       3,
       3,
       kRecogJapanese,
       {{0x3057, 10}, {'.', 20}, {',', 30}},
       {{0x3057, 10}, {0x3002, 20}, {',', 30}}},
      {"Japanese: more comma-like codes make the second U+3001",
       3,
       3,
       kRecogJapanese,
       {{0x30FD, 10}, {'\\', 20}, {'0', 30}},
       {{0x30FD, 10}, {0x3001, 20}, {'0', 30}}},
      {"Japanese without either", 3, 3, kRecogJapanese, {{0x3042, 10}, {0x3044, 20}}, {{0x3042, 10}, {0x3044, 20}}},
      {"Japanese before the end: the ASCII rule only",
       1,
       3,
       kRecogJapanese,
       {{0x3057, 10}, {'.', 20}},
       {{0x3057, 10}, {'.', 20}}},
  };
  for (const Case& c : cases) {
    ListBuffer buffer(c.in);
    AdjustForPosition(c.position, c.end, buffer.list(), c.language);
    EXPECT_EQ(Read(buffer.list()), c.out) << c.name;
  }
}

TEST(SpanCostsTest, DistancesAndAbsorbingCodes) {
  // Above 22,800 four units of distance make one unit of cost, rounded down: 22,803 still gives 0
  // and 22,804 gives 1. At 62,800 the cost reaches 10,000 and stays there; 65,535 would otherwise
  // give 10,683.
  const std::pair<int32_t, int32_t> costs[] = {{0, 0},     {22800, 0},     {22803, 0},
                                               {22804, 1}, {62800, 10000}, {65535, 10000}};
  for (const auto& [distance, cost] : costs) EXPECT_EQ(DistanceToCost(distance), cost) << distance;
  for (uint32_t code : {0x4E0Bu, 0x4E0Du, 0x9F9Au, 0x5927u}) EXPECT_TRUE(IsPunctAbsorbingCode(code)) << code;
  // 0x14E0B has the same low 16 bits as the absorbing 0x4E0B, so a lookup that cuts the code to 16
  // bits fails here.
  for (uint32_t code : {0x4E00u, 0x4E8Cu, 0x3001u, 0x14E0Bu}) EXPECT_FALSE(IsPunctAbsorbingCode(code)) << code;
}

// The strokes of a sample character written in the box at (left, 20) of
// side 60.
std::vector<StrokePoints> CharacterStrokes(char16_t code, int left) {
  std::vector<StrokePoints> strokes(1);
  const std::vector<int16_t> trace = recog_image::WriteCharacter(code, static_cast<int16_t>(left), 20, 60);
  for (size_t i = 0; i + 1 < trace.size(); i += 2) {
    // An x of -1 marks the end of a stroke, not a point, so it opens the next stroke and its y is
    // dropped.
    if (trace[i] == -1) {
      strokes.emplace_back();
    } else {
      strokes.back().emplace_back(trace[i], trace[i + 1]);
    }
  }
  // The last -1 pair has opened a stroke that gets no points. This relies on the trace ending in
  // such a pair; otherwise a real stroke would be lost.
  strokes.pop_back();
  return strokes;
}

class ClassifySpanTest : public ::testing::Test {
 protected:
  ClassifySpanTest() : fixture_(recog_image::SampleLineImage(), 2) {}

  // Each call writes to current list 0 again, so the entries are copied out before the next call.
  // The returned count must equal the number of entries before the first code 0.
  Entries Classify(int32_t first, int32_t last) {
    SpanList list = CurrentSpanList(fixture_.state(), 0);
    const int32_t n = ClassifySpan(first, last, list, fixture_.state());
    Entries entries = Read(list);
    EXPECT_EQ(static_cast<size_t>(n), entries.size());
    return entries;
  }

  LineStateFixture fixture_;
};

TEST_F(ClassifySpanTest, TheSpanOfACharactersStrokesReadsAsIt) {
  ASSERT_TRUE(fixture_.initialised());
  // The first character has four strokes, segments 0 to 3, and the second three, segments 4 to 6.
  // Their boxes, 10 to 70 and 100 to 160, do not overlap.
  std::vector<StrokePoints> strokes = CharacterStrokes(u'\u4E2D', 10);
  const std::vector<StrokePoints> second = CharacterStrokes(u'\u5C71', 100);
  strokes.insert(strokes.end(), second.begin(), second.end());
  fixture_.SetStrokes(strokes);
  const std::vector<int16_t> trace = fixture_.trace();
  const Entries zhong = Classify(0, 3);
  ASSERT_FALSE(zhong.empty());
  EXPECT_EQ(zhong[0].first, 0x4E2D);
  const Entries shan = Classify(4, 6);
  ASSERT_FALSE(shan.empty());
  EXPECT_EQ(shan[0].first, 0x5C71);
  EXPECT_EQ(fixture_.trace(), trace) << "the caller's trace is only read";
}

// Sizes count both end pixels: x from 100 to 102 is 3 wide. Segments 2 and 3 together run from 300
// to 399, five times their height, and segments 3 and 4 from 360 to 419, three times. Segment 3 is
// in both spans, so the shape of the whole span decides.
TEST_F(ClassifySpanTest, TooSmallOrTooElongatedSpansAreNotClassified) {
  fixture_.SetStrokes({{{100, 100}, {102, 102}},
                       {{200, 100}, {203, 102}},
                       StraightStroke(300, 100, 339, 119),
                       StraightStroke(360, 100, 399, 119),
                       StraightStroke(400, 100, 419, 119)});
  EXPECT_TRUE(Classify(0, 0).empty()) << "3 x 3";
  EXPECT_FALSE(Classify(1, 1).empty()) << "4 x 3";
  EXPECT_TRUE(Classify(2, 3).empty()) << "100 x 20";
  EXPECT_FALSE(Classify(3, 4).empty()) << "60 x 20";
}

TEST_F(ClassifySpanTest, ThePreselectedTableDecides) {
  fixture_.SetStrokes(CharacterStrokes(u'\u4E8C', 10));
  // Without a table the span is classified, so the empty result further down can only come from
  // the table.
  ASSERT_FALSE(Classify(0, 1).empty());
  // The table lies right behind the two segment records, as an offset from the start of the state.
  const uint32_t table = seg_state::kSegments + 2 * seg_state::kRecordBytes;
  uint8_t* allowed = fixture_.state() + table;
  std::fill(allowed, allowed + 16, 1);
  // Rows are the span's last segment, eight entries each, and columns its length less one. Entry 9
  // is therefore the span 0 to 1, while entry 8, the span of segment 1 alone, stays allowed.
  allowed[1 * 8 + 1] = 0;
  line_state::SetU32(fixture_.state(), line_state::kAllowedSpans, table);
  EXPECT_TRUE(Classify(0, 1).empty());
  EXPECT_FALSE(Classify(1, 1).empty());
}

// A span longer than the copy is read on its first 1,020 pairs, the last
// of them replaced by the end pair: on its first 1,019 points, as a stroke
// of just those points is, whose 1,020 pairs with its end fit the copy
// whole (it reads otherwise than its first 1,018 points, which lack the
// tail that point 1,019 adds). The points after it lie far to the right.
// The trace is not written.
TEST_F(ClassifySpanTest, ASpanLongerThanTheCopyIsReadOnItsFirstPairs) {
  StrokePoints dense;
  // These 1,018 points run from x = 10 to 89 on the line y = 50. The next one, at (90, 58), is the
  // tail.
  for (int i = 0; i < 1018; ++i) dense.emplace_back(10 + i * 80 / 1018, 50);
  dense.emplace_back(90, 58);
  for (int i = 1019; i < 3000; ++i) dense.emplace_back(150 + (i - 1019) / 50, 20);
  const StrokePoints after = StraightStroke(300, 20, 300, 80);
  auto read_first = [&](size_t points) {
    fixture_.SetStrokes({StrokePoints(dense.begin(), dense.begin() + static_cast<long>(points)), after});
    return Classify(0, 0);
  };
  const Entries first_1018 = read_first(1018), first_1019 = read_first(1019);
  ASSERT_FALSE(first_1019.empty());
  // If both prefixes read the same, the comparison with the long span could not tell a cut at
  // 1,018 points from one at 1,019.
  EXPECT_NE(first_1019, first_1018);

  fixture_.SetStrokes({dense, after});
  const std::vector<int16_t> trace = fixture_.trace();
  EXPECT_EQ(Classify(0, 0), first_1019);
  EXPECT_EQ(fixture_.trace(), trace);
}

}  // namespace
}  // namespace qz::recog
