// The writers against the engine that reads what they write: the layout
// model and the line-search parameters as the line search finds them, the
// glyph model through the character recogniser, and the sample image as a
// whole through the attach-time check.
#include "testing/recog_image/recog_image.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/layout_costs.h"
#include "signing/recog/line_segmentation.h"
#include "signing/recog/line_state.h"
#include "signing/recog/recog.h"
#include "signing/recog/stage_entries.h"
#include "testing/recog_image/sample_image.h"

namespace qz::recog_image {
namespace {

using base::LoadLe32;

TEST(LayoutChunksTest, TheLineSearchReadsTheLayoutModelAndParameters) {
  LayoutModelSpec desc;
  desc.span_models.assign(4, {});
  desc.classes = 2;
  desc.code_classes = {{0x4E8C, 1}, {0x3002, 1}, {0x4E00, 1}};
  LayoutClassPair pair{1, 1, std::vector<std::array<int16_t, 256>>(3)};
  pair.rows[0].fill(30);
  pair.rows[1].fill(60);
  pair.rows[2].fill(90);
  desc.vertical_pairs = {pair};
  const Bytes params = LayoutParamsChunk({.language_weight = 7, .classifier_weight = -3, .preselection = 1});
  ASSERT_EQ(params.size(), 48u);
  EXPECT_EQ(static_cast<int32_t>(base::LoadLe32(&params[4])), -3);
  EXPECT_EQ(base::LoadLe32(&params[44]), 1u);

  const AlignedImage block(
      ChunkBlockBuilder().AddChunk("msg", 0, LayoutModelChunk(desc)).AddChunk("dpf", 0, params).Build());
  std::vector<uint32_t> words(recog::line_state::kFixedPartEnd / 4);
  auto* state = reinterpret_cast<uint8_t*>(words.data());
  recog::LineParams line{};
  line.mode = 2;
  line.language = 1;
  line.language_block = block.data();
  recog::ParseChunkBlock(state, line);
  const uint8_t* model = recog::RecordedChunk(state, line, recog::line_state::kChunkLayoutModel);
  ASSERT_NE(model, nullptr);
  ASSERT_TRUE(recog::SetLayoutModel(state, model, base::LoadLe32(model - 4)));
  const uint8_t* selected = recog::RecordedChunk(state, line, recog::line_state::kSelectedLayoutParams);
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(base::LoadLe32(selected), 7u);

  for (int16_t i = 0; i < 2; ++i) {
    const int16_t x = static_cast<int16_t>(40 * i);
    recog::StoreSegment(state, recog::seg_state::kSegments, i,
                        recog::SegmentRecord{x, 0, static_cast<int16_t>(x + 29), 29, -1, -1, i, i, 30, 30});
  }
  EXPECT_EQ(recog::VerticalRelationCost(state, 0, 0, 1, 0x4E00, 0x4E8C), 60);   // (30 + 60 + 90) / 3
  EXPECT_EQ(recog::VerticalRelationCost(state, 0, 0, 1, 0x4E00, 0x3002), 30);   // punctuation: top row only
  EXPECT_EQ(recog::VerticalRelationCost(state, 0, 0, 1, 0x4E00, 0x4E01), 127);  // pair (1, 0) not listed
}

TEST(LayoutChunksTest, RefusesWhatTheLayoutCannotHold) {
  LayoutModelSpec desc;
  desc.span_models.assign(3, {});
  EXPECT_THROW(LayoutModelChunk(desc), std::invalid_argument);
  desc.span_models.assign(4, {});
  desc.code_classes = {{0x4E00, 1}};
  EXPECT_THROW(LayoutModelChunk(desc), std::invalid_argument);
  desc.code_classes.clear();
  desc.span_models[0] = LinearModel(21, LinearTerm{0, 0, 1});
  EXPECT_THROW(LayoutModelChunk(desc), std::invalid_argument);
  EXPECT_THROW(NgramChunk({.order = 2, .top_class = 5, .bigrams = {{1, 2, 3}, {1, 2, 4}}}), std::invalid_argument);
  EXPECT_THROW(NgramChunk({.order = 3, .top_class = 5, .trigrams = {{1, 2, 3, 4}}}), std::invalid_argument);
}

TEST(GlyphModelTest, EachSampleGlyphIsItsOwnFirstCandidate) {
  const AlignedImage model(GlyphModel(SampleGlyphs()).Build());
  std::vector<uint32_t> work(200000 / 4), output(4 + 2 * 32);
  recog::CharParams params{};
  params.variant_selector = recog::kSingleCharacterVariant;
  params.range_flags = 1;
  params.candidate_count = 10;
  params.work_size = 200000;
  params.work_area = reinterpret_cast<uint8_t*>(work.data());
  params.character_model = model.data();
  for (const Glyph& glyph : SampleGlyphs()) {
    auto* record = reinterpret_cast<uint8_t*>(output.data());
    ASSERT_EQ(
        recog::RecognizeCharacter(glyph.trace.data(), static_cast<int32_t>(glyph.trace.size() / 2), params, record), 0);
    EXPECT_EQ(base::LoadLe32(record + 4), glyph.code);
  }
  EXPECT_THROW(GlyphModel({{0x4E00, {5, 5, -1, 0, -1, -1}}}), std::invalid_argument);
}

TEST(SampleImageTest, AttachesForLineRecognitionAndWritesCharactersInTheirBoxes) {
  EXPECT_EQ(SampleCharacters().size(), 12u);
  const Bytes bytes = SampleLineImage();
  const AlignedImage image(bytes);
  EXPECT_TRUE(recog::ValidateDataImage(image.data(), static_cast<uint32_t>(image.size())));

  const LineLayout layout{.left = 10, .top = 30, .size = 50, .gap = 20};
  const std::vector<int16_t> trace = WriteLine(u"\u4E2D\u5C71", layout);
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[trace.size() - 2], -1);
  EXPECT_EQ(trace.back(), -1);
  const std::vector<int16_t> first = WriteCharacter(u'\u4E2D', 10, 30, 50);
  ASSERT_TRUE(std::equal(first.begin(), first.end(), trace.begin()));
  int16_t low_x = 1000, high_x = -1000, low_y = 1000, high_y = -1000;
  for (size_t i = first.size(); i + 2 < trace.size(); i += 2) {
    if (trace[i] == -1) continue;
    low_x = std::min(low_x, trace[i]);
    high_x = std::max(high_x, trace[i]);
    low_y = std::min(low_y, trace[i + 1]);
    high_y = std::max(high_y, trace[i + 1]);
  }
  EXPECT_GE(low_x, 80);
  EXPECT_LE(high_x, 129);
  EXPECT_GE(low_y, 30);
  EXPECT_LE(high_y, 79);
}

}  // namespace
}  // namespace qz::recog_image
