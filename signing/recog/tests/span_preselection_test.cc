// Span pre-selection over nine segments whose spans cost by their length
// alone: the spans of the cheapest segmentations, then the longer spans
// whose two parts fit together, in the table the window's search reads.
#include "signing/recog/span_preselection.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "signing/recog/layout_costs.h"
#include "signing/recog/line_search.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_state.h"
#include "signing/recog/tests/line_state_fixture.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::Bytes;

// The length models give one segment 98, two 97 and more 139 (f1 is 116
// for one segment and 0 for segments that leave no gap); the final model
// takes 1 off: a single segment costs 100 (its floor), a pair 96, a longer
// span 138.
Bytes PreselectionImage(int32_t preselection) {
  recog_image::LayoutModelSpec layout{
      .span_models = {{{0, 128, 16384}}, {{1, 0, -8192}}, {{1, 1, 3840}}, {{1, 1, -1536}}}};
  recog_image::NgramSpec ngram{.order = 1, .top_class = 20945};
  ngram.unigram_cost.assign(20946, 0);
  const Bytes params =
      recog_image::LayoutParamsChunk({.language_weight = 32, .classifier_weight = 32, .preselection = preselection});
  recog_image::ChunkBlockBuilder block;
  block.AddChunk("mls", 0, recog_image::NgramChunk(ngram))
      .AddChunk("msg", 0, recog_image::LayoutModelChunk(layout))
      .AddChunk("dpf", 0, params)
      .AddChunk("dpf", 0x15, params);
  return recog_image::DataImageBuilder()
      .AddSection("CHS", recog_image::ModelBuilder::Minimal().Build())
      .AddSection("SLM", block.Build())
      .Build();
}

// Each segment starts in the last column of the one before; segments 7
// and 8 are 50 pixels high, the others 40.
void SetSegments(testing::LineStateFixture& line) {
  const std::array<int, 4> boxes[] = {{0, 0, 11, 39},    {11, 0, 40, 39},   {40, 0, 49, 39},
                                      {49, 0, 78, 39},   {78, 0, 91, 39},   {91, 0, 102, 39},
                                      {102, 0, 131, 39}, {131, 0, 144, 49}, {144, 0, 157, 49}};
  std::vector<testing::StrokePoints> strokes;
  for (const auto& [x0, y0, x1, y1] : boxes) strokes.push_back(testing::StraightStroke(x0, y0, x1, y1));
  line.SetStrokes(strokes);
}

// Of the 253 segmentations of the nine segments, the 128 of the lowest mean
// cost per span (cost sum x 128 / spans) are the 55 of singles and pairs
// (at most 12,800), the 67 with one span of three beside at least two
// singles (up to 13,568) and the 6 with one span of four beside five
// singles (13,610); three pairs and a span of three, 13,632, are the first
// left out. So every span of one to four segments is marked and none
// longer. Then two marked neighbours join when, with c = 1.1 x the taller
// one's height and widths as x1 - x0, the whole is narrower than 2c, each
// part narrower than c and one narrower than 0.9c. With c = 44 every split
// of five segments up to segment 6 leaves a part at least 44 wide; the
// 50-pixel segments 7 and 8 raise c to 55, so 3 .. 5 (53 wide) joins 6 .. 7
// (42) and 4 .. 6 (53) joins 7 .. 8 (26). Nothing longer joins.
//
// Row `end` of the table: one character per length 1 .. 8.
const char* const kAllowed[9] = {"10000000", "11000000", "11100000", "11110000", "11110000",
                                 "11110000", "11110000", "11111000", "11111000"};

std::string Row(const uint8_t* table, int32_t end) {
  std::string row;
  for (int32_t length = 1; length <= 8; ++length) row += table[end * 8 + length - 1] != 0 ? '1' : '0';
  return row;
}

TEST(SpanPreselectionTest, CheapestSegmentationsThenJoinedNeighbours) {
  testing::LineStateFixture line(PreselectionImage(1), 2);
  ASSERT_TRUE(line.initialised());
  SetSegments(line);
  const int32_t costs[][3] = {{4, 4, 100}, {8, 8, 100}, {3, 4, 96}, {7, 8, 96}, {2, 4, 138}, {2, 8, 138}};
  for (const auto& [first, last, cost] : costs) EXPECT_EQ(LayoutCost(line.state(), 0, first, last), cost);
  std::vector<uint8_t> table(9 * 8, 0xEE);
  SpanPreselection(8, line.state(), table.data());
  for (int32_t end = 0; end < 9; ++end) EXPECT_EQ(Row(table.data(), end), kAllowed[end]) << end;
}

// The window's search places the table right behind the segments when the
// parameters turn the pre-selection on.
TEST(SpanPreselectionTest, TheWindowSearchPlacesTheTableBehindTheSegments) {
  for (int32_t preselection : {1, 0}) {
    testing::LineStateFixture line(PreselectionImage(preselection), 2);
    ASSERT_TRUE(line.initialised());
    SetSegments(line);
    EXPECT_EQ(SearchLineWith(0, 8, 10, line.state(), [](int32_t, uint8_t*) {}), kSearchNoPath);
    const uint32_t table = line_state::U32(line.state(), line_state::kAllowedSpans);
    if (preselection == 0) {
      EXPECT_EQ(table, 0u);
      continue;
    }
    ASSERT_EQ(table, seg_state::kSegments + 9 * seg_state::kRecordBytes);
    for (int32_t end = 0; end < 9; ++end) EXPECT_EQ(Row(line.state() + table, end), kAllowed[end]) << end;
  }
}

}  // namespace
}  // namespace qz::recog
