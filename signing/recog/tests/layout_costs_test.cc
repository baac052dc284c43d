// Layout costs from a small layout model over four boxes on one row.
#include "signing/recog/layout_costs.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/byte_io.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/line_segmentation.h"

namespace qz::recog {
namespace {

using namespace layout_model;

// Four span models (final; lengths 1, 2, 3+), punctuation, generic, 2 x 2
// class-pair models, codes U+3002, U+4E00, U+516B of class 1, the listed
// pair (1, 1) and its three relation rows.
class LayoutCosts : public ::testing::Test {
 protected:
  static constexpr int kN = 4, kS = 2, kM = 3, kR = 3, kQ = 1;

  LayoutCosts() : model_(16 + 84 * (kN + 2 + kS * kS) + 4 * kM + kQ + kQ * kR * 512, 0) {
    base::StoreLe32(model_.data() + kSpanModels, kN);
    base::StoreLe16(model_.data() + kClasses, kS);
    base::StoreLe16(model_.data() + kCodes, kM);
    base::StoreLe16(model_.data() + kRows, kR);
    base::StoreLe16(model_.data() + kPairListBytes, kQ);
    const uint16_t codes[kM] = {0x3002, 0x4E00, 0x516B};
    for (int i = 0; i < kM; ++i) {
      base::StoreLe16(Codes() + 4 * i, codes[i]);
      base::StoreLe16(Codes() + 4 * i + 2, 1);
    }
    Codes()[4 * kM] = 0x11;
    const int16_t x0[4] = {0, 30, 55, 100};
    for (int16_t i = 0; i < 4; ++i) {
      SegmentRecord s{x0[i], 10, static_cast<int16_t>(x0[i] + 19), 39, static_cast<int16_t>(i - 1), -1, i, i, 30, 30};
      StoreSegment(state(), seg_state::kSegments, i, s);
    }
    base::StoreLe16(state() + seg_state::kCount, 4);
    base::StoreLe16(state() + seg_state::kTypicalSize, 30);
    base::StoreLe16(state() + seg_state::kTypicalHeight, 30);
    SetSegmentPairModel(state(), nullptr, 0);
  }

  uint8_t* state() { return reinterpret_cast<uint8_t*>(memory_.data()); }
  uint8_t* Linear(int index) { return model_.data() + 16 + 84 * index; }
  uint8_t* Codes() { return Linear(kN + 2 + kS * kS); }
  uint8_t* Row(int row) { return Codes() + 4 * kM + kQ + row * 512; }
  static void SetTerm(uint8_t* linear, int t, uint8_t index, uint8_t centre, int16_t weight) {
    base::StoreLe32(linear, static_cast<uint32_t>(t + 1));
    linear[linear_model::kIndexes + t] = index;
    linear[linear_model::kCentres + t] = centre;
    base::StoreLe16(linear + linear_model::kWeights + 2 * t, static_cast<uint16_t>(weight));
  }
  bool Attach() { return SetLayoutModel(state(), model_.data(), static_cast<uint32_t>(model_.size())); }

  std::vector<uint8_t> model_;
  std::vector<uint32_t> memory_ = std::vector<uint32_t>(line_state::kFixedPartEnd / 4 + 1, 0);
};

TEST_F(LayoutCosts, ModelsThatDoNotFitAreNotRecorded) {
  ASSERT_TRUE(Attach());
  EXPECT_FALSE(SetLayoutModel(state(), model_.data(), static_cast<uint32_t>(model_.size() - 1)));
  EXPECT_EQ(LayoutCost(state(), 0, 1, 2), 255);
  struct Case {
    const char* name;
    uint32_t offset;
    uint16_t value;
  } cases[] = {{"three span models", kSpanModels, 3},
               {"twelve span models", kSpanModels, 12},
               {"two relation rows", kRows, 2},
               {"no classes", kClasses, 0},
               {"class beyond the count", 16 + 84 * (kN + 2 + kS * kS) + 2, 2}};
  for (const Case& c : cases) {
    std::vector<uint8_t> saved = model_;
    base::StoreLe16(model_.data() + c.offset, c.value);
    EXPECT_FALSE(Attach()) << c.name;
    model_ = saved;
  }
}

TEST_F(LayoutCosts, OneSegmentNeverBelow100AndSquareSpansNeverAbove150) {
  SetTerm(Linear(0), 0, 17, 255, 32767);  // the right neighbour's index far below 255: score 0
  ASSERT_TRUE(Attach());
  EXPECT_EQ(LayoutCost(state(), 0, 1, 2), 0);
  EXPECT_EQ(LayoutCost(state(), 0, 0, 0), 100);
  SetTerm(Linear(0), 0, 14, 0, 32767);  // width 192 x 32767 / 256: 255
  ASSERT_TRUE(Attach());
  EXPECT_EQ(LayoutCost(state(), 0, 1, 2), 150);
}

TEST_F(LayoutCosts, GaplessCodesRescoreWhileTheCachedCostStays) {
  SetTerm(Linear(0), 0, 8, 0, 5000);  // f0: 61 for span 1..2, 128 when replaced
  ASSERT_TRUE(Attach());
  EXPECT_EQ(LayoutCost(state(), 0x4E00, 1, 2), 136);
  EXPECT_EQ(LayoutCost(state(), 0x516B, 1, 2), 146);
  EXPECT_EQ(LayoutCost(state(), 0x4E00, 1, 2), 136);
}

TEST_F(LayoutCosts, LengthModelAndPunctuationModel) {
  SetTerm(Linear(1), 0, 6, 0, 32767);  // one segment: f6 85 -> 10879 / 128 + 127 = 211
  SetTerm(Linear(0), 0, 0, 0, 256);    // entry 0 (211) -> 211 / 128 + 127 = 128
  SetTerm(Linear(kN), 0, 6, 0, 256);   // punctuation: f6 192 -> 128
  ASSERT_TRUE(Attach());
  EXPECT_EQ(LayoutCost(state(), 0, 0, 0), 128);
  EXPECT_EQ(LayoutCost(state(), 0x3002, 1, 2), 128);
}

TEST_F(LayoutCosts, VerticalRelationOfListedAndUnlistedPairs) {
  base::StoreLe16(Row(0) + 2 * 128, 30);
  base::StoreLe16(Row(1) + 2 * 128, 60);
  base::StoreLe16(Row(2) + 2 * 128, 90);
  base::StoreLe16(Row(0) + 2 * 192, 3);
  base::StoreLe16(Row(1) + 2 * 192, 6);
  base::StoreLe16(Row(2) + 2 * 192, 9);
  ASSERT_TRUE(Attach());
  EXPECT_EQ(VerticalRelationCost(state(), 0, 0, 1, 0x4E00, 0x516B), 60);
  EXPECT_EQ(VerticalRelationCost(state(), 0, 0, 1, 0x4E00, 0x3002), 30);
  EXPECT_EQ(VerticalRelationCost(state(), 0, 0, 1, 0x4E00, 0x9999), 127);
  // The second box lower by half the size: t, u and v are 192.
  StoreSegment(state(), seg_state::kSegments, 1, SegmentRecord{30, 25, 49, 54, 0, -1, 1, 1, 30, 30});
  EXPECT_EQ(VerticalRelationCost(state(), 0, 0, 1, 0x4E00, 0x516B), 6);
}

// The divisor is the larger size of the two characters' union boxes: the
// first character here is segments 0 and 1 (50 x 30), the second segment 2
// moved down by 15, so t, u and v are 15 x 128 / 50 + 128 = 166.
TEST_F(LayoutCosts, VerticalRelationScalesByTheUnionBoxOfEachCharacter) {
  for (int row = 0; row < 3; ++row) {
    base::StoreLe16(Row(row) + 2 * 166, static_cast<uint16_t>(30 * (row + 1)));
    base::StoreLe16(Row(row) + 2 * 192, static_cast<uint16_t>(3 * (row + 1)));  // by the first segment's 30
  }
  ASSERT_TRUE(Attach());
  StoreSegment(state(), seg_state::kSegments, 2, SegmentRecord{55, 25, 74, 54, 1, -1, 2, 2, 30, 30});
  EXPECT_EQ(VerticalRelationCost(state(), 0, 1, 2, 0x4E00, 0x516B), 60);
}

TEST_F(LayoutCosts, PairCostAddsTheWeightedGenericScore) {
  SetTerm(Linear(kN + 2 + 1 * kS + 1), 0, 4, 0, 32767);  // classes (1, 1): p4
  base::StoreLe16(model_.data() + kGenericWeight, 64);
  ASSERT_TRUE(Attach());
  // p4 = 81: 81 x 32767 / 256 / 128 + 127 = 207, plus 127 x 64 / 128.
  EXPECT_EQ(PairLayoutCost(state(), 1, 3, 3, 0x4E00, 0x516B), 207 + 63);
  // Unknown codes use the class-0 model (no terms).
  EXPECT_EQ(PairLayoutCost(state(), 1, 3, 3, 0x9999, 0x9998), 127 + 63);
  // With a segment-pair model in mode 3 p4 is the centred offset (255).
  std::vector<uint8_t> pairs(seg_state::kPairModelBytes, 0);
  SetSegmentPairModel(state(), pairs.data(), static_cast<uint32_t>(pairs.size()));
  base::StoreLe16(state() + line_state::kSegState + 2, 3);
  EXPECT_EQ(PairLayoutCost(state(), 1, 3, 3, 0x4E00, 0x516B), 255 + 63);
}

}  // namespace
}  // namespace qz::recog
