// The generator's parts against the engine that reads what they write: the
// writers' determinism and trace format, the quantised projection beside
// its floating-point form, the n-gram model's costs through the engine's
// lookup, and the layout costs through the engine's linear scoring.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/utf.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/layout_features.h"
#include "signing/recog/ngram_model.h"
#include "tools/recogdata/character_model_writer.h"
#include "tools/recogdata/language_model.h"
#include "tools/recogdata/layout_fitting.h"
#include "tools/recogdata/synthetic_writer.h"

namespace qz::recogdata {
namespace {

// Two crossing strokes, one horizontal and one vertical, given by their end points alone.
const Glyph kCross{u'十', {{{0.1, 0.5}, {0.9, 0.5}}, {{0.5, 0.05}, {0.5, 0.95}}}};

TEST(SyntheticWriterTest, SameSeedSameTraceAndWellFormed) {
  for (WriterFamily family : {WriterFamily::kTraining, WriterFamily::kNeat, WriterFamily::kWarped}) {
    // WriteGlyph advances the generator it is given, so each run needs its own, started from the
    // same seed.
    Random a(7), b(7);
    const auto first = ToStrokeTrace(WriteGlyph(kCross, family, 80, 10, 10, a));
    const auto second = ToStrokeTrace(WriteGlyph(kCross, family, 80, 10, 10, b));
    EXPECT_EQ(first, second);
    // Six values are two points and the end mark; the check also keeps the indexing from the end
    // below within bounds.
    ASSERT_GE(first.size(), 6u);
    EXPECT_EQ(first[first.size() - 2], -1);
    EXPECT_EQ(first.back(), -1);
    // Walks the pairs and stops before the last one, so an end mark in the middle of the trace
    // would fail as a separator whose second value is not 0.
    for (size_t i = 0; i + 2 < first.size(); i += 2) {
      if (first[i] == -1) {
        EXPECT_EQ(first[i + 1], 0);
      } else {
        EXPECT_GE(first[i], 0);
        EXPECT_GE(first[i + 1], 0);
      }
    }
  }
  // Equal seeds leave the family's recipe as the sole cause of a difference.
  Random a(7), b(7);
  EXPECT_NE(ToStrokeTrace(WriteGlyph(kCross, WriterFamily::kNeat, 80, 10, 10, a)),
            ToStrokeTrace(WriteGlyph(kCross, WriterFamily::kWarped, 80, 10, 10, b)));
}

// Projects the same random vectors twice, through the engine's quantised form and through a plain
// floating-point sum over the transfer curve and weights, and compares each output.
TEST(CharacterModelWriterTest, EngineProjectionFollowsTheFittedOne) {
  constexpr int kType = 4, kDims = 16;
  const int32_t raw = recog::FeatureSize(kType);
  Projection p;
  p.feature_type = kType;
  p.transfer = TransferCurve(kType);
  p.weights.resize(raw, kDims);
  Random random(3);
  for (Eigen::Index i = 0; i < p.weights.size(); ++i) p.weights.data()[i] = 0.02 * random.Gaussian();
  const double scale = 6;
  const QuantisedProjection q = QuantiseProjection(p, scale);
  std::vector<uint8_t> vectors(static_cast<size_t>(raw) * 20);
  // About four in five bytes are zero, and the others are small.
  for (uint8_t& v : vectors) v = random.Uniform() < 0.8 ? 0 : static_cast<uint8_t>(random.Between(1, 40));
  const std::vector<uint8_t> engine = EngineProject(q, vectors.data(), 20);
  for (int s = 0; s < 20; ++s) {
    for (int j = 0; j < kDims; ++j) {
      double y = 0;
      for (int32_t r = 0; r < raw; ++r) y += p.transfer[vectors[static_cast<size_t>(s) * raw + r]] * p.weights(r, j);
      // Outputs are centred on 128 and clamped to a byte: with scale 6, a sum of 5 gives 158,
      // while a sum of 30 gives 308 and is held at 255. The tolerance of 2 leaves room for the
      // rounding of the quantised form.
      const double expected = std::clamp(128 + scale * y, 0.0, 255.0);
      EXPECT_NEAR(engine[static_cast<size_t>(s) * kDims + j], expected, 2.0) << "sample " << s << " dim " << j;
    }
  }
}

// Builds a model from a tiny word list with three names and loads it through the engine, so the
// tests measure costs as the engine looks them up.
class LanguageModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<DictionaryEntry> words = {
        {u"中国", 5000, false}, {u"国家", 3000, false}, {u"家人", 800, false}, {u"中国人", 900, false},
        {u"王小明", 30, true},  {u"王芳", 20, true},    {u"李明", 25, true},
    };
    chunk_ = BuildNgramChunk(words, {.name_share = 0.5, .min_bigram = 1e-4, .min_trigram = 1e-4, .discount = 0.5});
    // The chunk is bytes, so it is copied into 32-bit words to be 4-aligned; the extra word covers
    // a size that is not a multiple of four.
    aligned_.assign(chunk_.size() / 4 + 1, 0);
    std::memcpy(aligned_.data(), chunk_.data(), chunk_.size());
    ASSERT_TRUE(recog::LoadNgramModel(record_.data(), Data(), static_cast<uint32_t>(chunk_.size())));
  }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(aligned_.data()); }
  // The text must hold one to three characters, as `classes` has three places; the first argument
  // of the lookup is the index of the last one.
  int32_t Cost(const char* text) {
    const std::u16string t = base::Utf8ToUtf16(text);
    uint16_t classes[3];
    for (size_t i = 0; i < t.size(); ++i) recog::MapCodeToClass(t[i], 1, &classes[i]);
    return recog::NgramLookup(static_cast<int32_t>(t.size()) - 1, classes, {record_.data(), Data()});
  }
  std::vector<uint8_t> chunk_;
  std::vector<uint32_t> aligned_;
  std::vector<uint8_t> record_ = std::vector<uint8_t>(512);
};

// Each pair compares the same characters in two orders, so the order alone must account for the
// lower cost.
TEST_F(LanguageModelTest, WordsAndNamesCostLessThanTheirReversals) {
  EXPECT_LT(Cost("中国"), Cost("国中"));
  EXPECT_LT(Cost("国家"), Cost("家国"));
  EXPECT_LT(Cost("中国人"), Cost("人国中"));
  EXPECT_LT(Cost("王小"), Cost("小王"));
  EXPECT_LT(Cost("小明"), Cost("明小"));
  // A surname of the name component costs less on its own than a character
  // no word holds.
  EXPECT_LT(Cost("王"), Cost("鼎"));
  // Pins the exact cost of a character that is absent from the word list.
  EXPECT_EQ(Cost("鼎"), 249);
}

TEST(LayoutFittingTest, FittedCostsThroughTheEngineFavourCharacters) {
  // Characters are narrow (f6 around 100) and apart (f3, f4 high); runs that
  // are not characters are wide and close to their neighbours.
  std::vector<LabelledFeatures> samples;
  Random random(5);
  for (int i = 0; i < 400; ++i) {
    const bool positive = i % 2 == 0;
    LabelledFeatures s{{}, 1, positive};
    // The features not overwritten below are drawn alike for both labels, so they tell the fit
    // nothing.
    for (int f = 0; f < 8; ++f) s.values[f] = random.Between(60, 200);
    // The ranges of f6 for the two labels do not overlap, nor do those of f3, so a linear cost can
    // separate them.
    s.values[6] = positive ? random.Between(70, 130) : random.Between(140, 230);
    s.values[3] = positive ? random.Between(120, 220) : random.Between(20, 110);
    samples.push_back(s);
  }
  recog_image::LayoutModelSpec desc;
  desc.span_models = {PassThrough(), FitAffineCost(samples, 20), {}, {}};
  const recog_image::Bytes chunk = recog_image::LayoutModelChunk(desc);
  // These offsets follow the layout LayoutModelChunk writes: the pass-through model first, the
  // fitted one 84 bytes on. A change of that layout must be matched here.
  const uint8_t* final_model = chunk.data() + 16;
  const uint8_t* length_model = final_model + 84;

  int32_t vector[18] = {};
  // The pass-through model must return the first feature unchanged over the whole byte range.
  for (int32_t v = 0; v <= 255; ++v) {
    vector[0] = v;
    EXPECT_EQ(recog::LinearScore(vector, 18, final_model), v);
  }
  int right = 0;
  for (const LabelledFeatures& s : samples) {
    const int32_t score = recog::LinearScore(s.values.data(), 8, length_model);
    // A score under 127 counts as a character; more than 380 of the 400 samples, over 95%, must
    // fall on their label's side.
    right += (score < 127) == s.positive;
  }
  EXPECT_GT(right, 380);
}

}  // namespace
}  // namespace qz::recogdata
