// The "SLM" chunk walk and the n-gram model: class mapping, back-off lookup
// and scoring on small hand-built models.
#include "signing/recog/ngram_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <tuple>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/chunk_block.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/line_state.h"
#include "signing/recog/recog.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "signing/recog/tests/support/image_exerciser.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::ChunkBlockBuilder;
using recog_image::DataImageBuilder;
using recog_image::ModelBuilder;
using recog_image::NgramChunk;
using recog_image::NgramSpec;
using testing::GuardedImage;

// A model laid out as the line recogniser lays it out.
class LoadedModel {
 public:
  // The header record is sized and zeroed before the load call, which receives a pointer into it
  // and fills it from the chunk bytes. The body reads the member `data_`, not the parameter,
  // because the parameter has been moved from by then.
  explicit LoadedModel(std::vector<uint8_t> data) : data_(std::move(data)), record_(ngram::kHeaderSize, 0) {
    loaded_ = LoadNgramModel(record_.data(), data_.data(), static_cast<uint32_t>(data_.size()));
  }
  bool loaded() const { return loaded_; }
  // The result holds bare pointers into `data_` and `record_`, so it must not be used after this
  // object is gone. Tests keep the `LoadedModel` in a named variable while they look things up.
  NgramModel model() const { return {record_.data(), data_.data()}; }

 private:
  std::vector<uint8_t> data_;
  std::vector<uint8_t> record_;
  bool loaded_ = false;
};

// These are class numbers, not character codes. For language 1 a class is the code minus 0x4DFF,
// so 1 is the class of U+4E00 and 2 that of U+4E01.
constexpr uint16_t A = 1, B = 2, C = 3, D = 4;
// The mapping tests below tie these to characters of language 1: 20903 comes from U+3001, 20924
// from '.', 20943 from a digit and 20905 from U+FF5E.
constexpr uint16_t kSymbol = 20903, kFullStop = 20924, kDigit = 20943, kWave = 20905;
// Class numbers index the cost tables directly and start at 0, so tables covering this class need
// `kTop + 1` entries.
constexpr uint16_t kTop = 20946;

// Builds the same tables for either order, so a difference between the order 2 and order 3 results
// comes from the order alone. The expected costs in several tests are sums of the numbers below;
// changing one means recomputing them.
std::vector<uint8_t> SampleModel(int order) {
  NgramSpec chunk_spec;
  chunk_spec.order = order;
  chunk_spec.top_class = kTop;
  chunk_spec.unigram_cost.assign(kTop + 1, 0);
  // Classes 11528, 11529 and 11531 cost 0, so a Korean score over one of them shows nothing but
  // the charge added by the scoring rules.
  const std::pair<uint16_t, uint8_t> unigrams[] = {{A, 10},     {B, 20},        {C, 30},    {D, 40},    {kSymbol, 230},
                                                   {kDigit, 5}, {kFullStop, 7}, {11529, 0}, {11531, 0}, {11528, 0}};
  for (const auto& [c, cost] : unigrams) chunk_spec.unigram_cost[c] = cost;
  // Classes without an explicit back-off weight keep 0. Falling back from D or from the top class
  // therefore costs the plain unigram and nothing more.
  chunk_spec.backoff.assign(kTop + 1, 0);
  chunk_spec.backoff[A] = 100;
  chunk_spec.backoff[B] = 15;
  chunk_spec.backoff[C] = 20;
  // An entry is history, next class, cost, and the weight paid when a trigram starting with this
  // pair is missing. A then B costs 50 as a bigram but adds 33 when A, B, D has to fall back.
  chunk_spec.bigrams = {{A, B, 50, 33}, {A, C, 60, 44}, {B, C, 70, 55}, {kDigit, kFullStop, 3}};
  chunk_spec.trigrams = {{A, B, C, 9}};
  return NgramChunk(chunk_spec);
}

TEST(NgramLookupTest, StoredEntriesAndBackOff) {
  LoadedModel loaded(SampleModel(3));
  ASSERT_TRUE(loaded.loaded());
  struct Case {
    const char* name;
    std::vector<uint16_t> classes;
    int32_t cost;
  };
  // Worked sums: the symbol's 230 plus 40 is 270, capped to 255. C before the symbol gives 255 and
  // not 20 + 230 = 250, so the extra 40 also applies after back-off. A, B, D finds no trigram and
  // pays weight 33, then looks up B, D, which is 15 + 40, for 88 in total. C, D is not a stored
  // bigram, so C, D, A adds no weight for it and ends at A's unigram 10.
  const Case cases[] = {
      {"class 0 alone", {0}, 255},
      {"unigram", {A}, 10},
      {"symbol class pays 40, capped", {kSymbol}, 255},
      {"stored bigram", {A, B}, 50},
      {"missing bigram: back-off plus unigram", {A, D}, 100 + 40},
      {"back-off sum capped", {C, kSymbol}, 255},
      {"last history class", {kTop, A}, 10},
      {"stored trigram", {A, B, C}, 9},
      {"missing trigram: bigram weight plus bigram lookup", {A, B, D}, 33 + 15 + 40},
      {"history with no trigram below it", {B, C, A}, 55 + 20 + 10},
      {"unknown history: no weight", {C, D, A}, 10},
      {"class above the model's classes", {kTop + 1, A}, 10},
  };
  for (const Case& c : cases) {
    // The first argument counts the history classes before the predicted one, so a single class
    // passes 0 and a trigram passes 2.
    EXPECT_EQ(NgramLookup(static_cast<int32_t>(c.classes.size()) - 1, c.classes.data(), loaded.model()), c.cost)
        << c.name;
  }
}

// Successors lie in bands of 65,000 entries: 13 history classes, each with
// 20,000 bigrams, put the first entries of classes 4, 7 and 10 into bands
// 1, 2 and 3, and the classes after them (no successors) into band 4.
TEST(NgramLookupTest, SuccessorsAcrossBandsOf65000) {
  NgramSpec chunk_spec;
  chunk_spec.order = 2;
  // The top class must cover the successors, which run from 100 to 20,099.
  chunk_spec.top_class = 20100;
  chunk_spec.unigram_cost.assign(13, 7);
  for (uint16_t h = 0; h <= 12; ++h) {
    for (uint32_t k = 0; k < 20000; ++k) {
      // The remainder keeps every cost at 250 or below, so no expected value can be confused with
      // the cap of 255.
      chunk_spec.bigrams.push_back({h, static_cast<uint16_t>(k + 100), static_cast<uint8_t>((h * 7 + k) % 251)});
    }
  }
  LoadedModel loaded(NgramChunk(chunk_spec));
  ASSERT_TRUE(loaded.loaded());
  // There are 260,000 entries in all. Classes from 13 on start at 260,000, which is exactly 4 x
  // 65,000, so starts fall in bands 0 to 4 and the count is five.
  EXPECT_EQ(base::LoadLe16(loaded.model().record + ngram::kBreakCounts), 5);
  // Class 12 starts at 240,000, which does not fit in 16 bits; the right index appears only if the
  // band is added back to the stored part.
  for (uint16_t h = 0; h <= 12; ++h) EXPECT_EQ(SuccessorIndex(loaded.model(), h, 1), h * 20000u) << h;
  // Histories on both sides of a band change are picked: 3 starts at 60,000 in band 0 and 4 at
  // 80,000 in band 1. History 3 also has entries on both sides of 65,000: its successor 12,345 is
  // entry 72,345.
  for (uint16_t h : {0, 3, 4, 6, 7, 9, 10, 12}) {
    // The first two, an inner and the last successor exercise both ends of the history's range,
    // where an off-by-one in the search would show.
    for (uint32_t k : {0u, 1u, 12345u, 19999u}) {
      const uint16_t classes[] = {h, static_cast<uint16_t>(k + 100)};
      EXPECT_EQ(NgramLookup(1, classes, loaded.model()), static_cast<int32_t>((h * 7 + k) % 251)) << h << " " << k;
    }
  }
  // With one stored bigram under class 3, class 3 starts at 0 and class 4 at 1. A class's entries
  // end where the next class's begin, so this difference is its entry count.
  LoadedModel plain(NgramChunk({.order = 2, .top_class = 12, .bigrams = {{3, 1, 9}}}));
  EXPECT_EQ(SuccessorIndex(plain.model(), 3, 1), 0u);
  EXPECT_EQ(SuccessorIndex(plain.model(), 4, 1), 1u);
}

TEST(NgramScoreTest, RulesOnTopOfTheLookup) {
  LoadedModel trigram(SampleModel(3));
  LoadedModel bigram(SampleModel(2));
  constexpr int32_t kChinese = kRecogSimplifiedChinese, kKorean = kRecogKorean;
  // Chinese classes of U+9648 and U+7B14: at and above the Korean symbol
  // classes, which the Chinese scores do not charge.
  constexpr uint16_t kChen = 0x9648 - 0x4DFF, kBi = 0x7B14 - 0x4DFF;
  struct Case {
    const char* name;
    const LoadedModel* model;
    int32_t language;
    std::vector<uint16_t> classes;
    std::u16string text;
    int32_t cost;
  };
  // Excluded classes score 512, above the lookup's cap of 255. A third code of U+3001 or U+3002
  // replaces the lookup: A, B, D would cost 88 but gives 1. The full-stop rule then adds 100
  // unless a digit comes before it, so B before the stop is 15 + (7 + 40) + 100 = 162. In the
  // Korean case of order 2, the lookup takes the last two classes, B and 11529, for 15, while the
  // charges look at the first two, so 11529 goes uncharged.
  const Case cases[] = {
      {"excluded class", &trigram, kChinese, {A, kWave}, u"ab\0", 512},
      {"longer than the order uses the last classes", &bigram, kChinese, {D, B, C}, u"abc", 70},
      {"ideographic full stop as third code", &trigram, kChinese, {A, B, D}, u"ab\u3002", 1},
      {"third-code rule then the full-stop rule", &trigram, kChinese, {A, kFullStop}, u"ab\u3001", 1 + 100},
      {"digit before full stop", &trigram, kChinese, {kDigit, kFullStop}, u"12\0", 3},
      {"ideograph before full stop", &trigram, kChinese, {B, kFullStop}, u"ab\0", 15 + 47 + 100},
      {"chinese ideographs of high classes", &trigram, kChinese, {kChen}, u"a\0\0", 0},
      {"chinese ideograph of the korean period's class", &trigram, kChinese, {kBi}, u"a\0\0", 0},
      {"korean period", &trigram, kKorean, {11529}, u"a\0\0", 111},
      {"korean bracket", &trigram, kKorean, {11531}, u"a\0\0", 91},
      {"korean digit", &trigram, kKorean, {11528}, u"a\0\0", 11},
      {"korean: only the first classes up to the order are charged", &bigram, kKorean, {A, B, 11529}, u"abc", 15},
      {"korean: each class charged", &trigram, kKorean, {11528, 11541}, u"ab\0", 11 + 11 + 100},
      {"japanese is not charged", &trigram, kRecogJapanese, {11529}, u"a\0\0", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NgramScore(c.model->model(), c.text.data(), c.classes.data(), static_cast<int32_t>(c.classes.size()),
                         c.language),
              c.cost)
        << c.name;
  }
}

TEST(NgramModelTest, ModelThatDoesNotFitItsChunkIsNotLoaded) {
  std::vector<uint8_t> bytes = SampleModel(3);
  EXPECT_TRUE(LoadedModel(bytes).loaded());
  // Without the end marker it still loads.
  EXPECT_TRUE(LoadedModel(std::vector<uint8_t>(bytes.begin(), bytes.end() - 4)).loaded());
  // One byte less than the previous case cuts into the tables themselves, so the two lengths pin
  // the exact size limit.
  EXPECT_FALSE(LoadedModel(std::vector<uint8_t>(bytes.begin(), bytes.end() - 5)).loaded());
  EXPECT_FALSE(LoadedModel(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 155)).loaded());
  std::vector<uint8_t> huge = bytes;
  // The 32-bit field at offset 16 takes part in the size check: with 0x7FFFFFFF there, the same
  // bytes no longer hold what the header asks for.
  base::StoreLe32(&huge[16], 0x7FFFFFFF);
  EXPECT_FALSE(LoadedModel(huge).loaded());
  // Orders 0 and 4 lie just outside the accepted range of 1 to 3.
  for (uint16_t order : {0, 4}) {
    std::vector<uint8_t> bad = bytes;
    base::StoreLe16(&bad[0], order);
    EXPECT_FALSE(LoadedModel(bad).loaded()) << order;
  }
}

// Models whose tables hold arbitrary bytes (successor indexes, break
// ranges, codes out of order) end at an inaccessible page: no lookup reads
// past them, whatever the classes asked for.
TEST(NgramModelTest, LookupsOnArbitraryTablesStayInsideTheModel) {
  // The fixed seed makes a failing round repeat on the next run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 60; ++round) {
    std::vector<uint8_t> header(ngram::kHeaderSize, 0);
    // Order follows the round modulo 3 and the byte range below follows it modulo 2, so six
    // successive rounds cover each pairing and 60 rounds cover it ten times.
    const uint16_t order = static_cast<uint16_t>(1 + round % 3);
    const uint16_t top = static_cast<uint16_t>(rng() % 40);
    base::StoreLe16(&header[ngram::kOrder], order);
    base::StoreLe16(&header[ngram::kTopClass], top);
    for (int j = 0; j < 3; ++j) base::StoreLe16(&header[ngram::kBreakCounts + 2 * j], static_cast<uint16_t>(rng() % 4));
    base::StoreLe32(&header[ngram::kEntryCounts], rng() % 50);
    base::StoreLe32(&header[ngram::kEntryCounts + 4], rng() % 50);
    uint64_t offsets[ngram::kTableCount];
    uint64_t needed = 0;
    // The header fields must be filled in before this call, which derives the table offsets and
    // the total size from them.
    ASSERT_TRUE(LayOutNgramTables(header.data(), offsets, &needed));
    std::vector<uint8_t> bytes(needed);
    // Odd rounds use bytes 0 to 3. A 16-bit value made of them has a zero high byte one time in
    // four instead of one in 256, so it matches the small classes asked for far more often.
    for (auto& b : bytes) b = static_cast<uint8_t>(rng() % (round % 2 == 0 ? 256 : 4));
    // The header goes in after the random fill, because its counts have to agree with the size
    // just computed.
    std::copy(header.begin(), header.end(), bytes.begin());
    GuardedImage guarded(bytes);
    std::vector<uint8_t> record(ngram::kHeaderSize);
    // Loading succeeds although the table contents are random: it checks sizes, not the order or
    // range of the entries, so the lookups have to cope with whatever they find.
    ASSERT_TRUE(LoadNgramModel(record.data(), guarded.data(), static_cast<uint32_t>(guarded.size())));
    NgramModel model{record.data(), guarded.data()};
    const char16_t text[] = {u'a', u'b', u'c'};
    // Going to `top + 1` includes one class the model does not have.
    for (uint16_t a = 0; a <= top + 1; ++a) {
      for (uint16_t b = 0; b <= top + 1; ++b) {
        const uint16_t classes[] = {a, b, static_cast<uint16_t>(rng() % (top + 2u))};
        for (int32_t count = 1; count <= 3; ++count) {
          // Counts up to 3 exceed the order in some rounds. Classes stay at 40 or below, far from
          // the symbol and Korean classes, and the third code is a plain 'c', so no scoring rule
          // lifts the cost above the lookup's 255.
          int32_t cost = NgramScore(model, text, classes, count, 1 + round % 3);
          ASSERT_GE(cost, 0);
          ASSERT_LE(cost, 255);
        }
      }
    }
  }
}

TEST(MapCodeToClassTest, ClassesByLanguage) {
  struct Case {
    uint32_t language;
    uint32_t code;
    uint16_t model_class;  // 0: none
  };
  // Ranges are laid end to end. In language 1, U+9FA5 gives 0x9FA5 - 0x4DFF = 20902 and symbols
  // follow from 20903; half-width and full-width forms share a class, as do all tested digits.
  // Language 2 puts kana first, so U+4E00 becomes 193. Language 3 ends its syllables at 344 +
  // 11171 = 11515. Language 5 maps like 1, while 4 and 6 map nothing here.
  const Case cases[] = {
      {1, 0x4E00, 1},     {1, 0x9FA5, 20902},  {5, 0x4E01, 2},         {1, 0x3001, 20903}, {1, 0x3002, 20904},
      {1, 0xFF5E, kWave}, {1, '.', kFullStop}, {1, 0xFF0E, kFullStop}, {1, '7', kDigit},   {1, 0xFF19, kDigit},
      {1, 'a', 20944},    {1, 0xFF5A, 20944},  {1, 'A', 20945},        {1, 0x00D7, 20941}, {1, 0x00B7, 20942},
      {1, 0x20, 0},       {1, 0x7F, 0},        {1, 0x3042, 0},         {1, 0xFF3F, 0},     {2, 0x3041, 2},
      {2, 0x30A1, 98},    {2, 0x30FF, 192},    {2, 0x4E00, 193},       {2, 0x9FA5, 21094}, {2, 0x20, 0},
      {2, 'A', 0},        {3, 0x1100, 1},      {3, 0x11F8, 249},       {3, 0x3131, 251},   {3, 0xAC00, 344},
      {3, 0xD7A3, 11515}, {3, 'z', 11527},     {3, '5', 11528},        {3, '.', 11529},    {3, '$', 11558},
      {3, 0xD7, 11556},   {3, 0xBF, 11563},    {3, 0x2026, 11559},     {3, 0x20AC, 11564}, {3, 0xFFE6, 11565},
      {3, 0, 0},          {3, 0x80, 0},        {3, 0x4E00, 0},         {4, 0x4E00, 0},     {6, 'a', 0},
  };
  for (const Case& c : cases) {
    // Starting from 0xFFFF shows that a code without a class also writes 0 to the output and does
    // not leave it untouched.
    uint16_t model_class = 0xFFFF;
    EXPECT_EQ(MapCodeToClass(c.code, c.language, &model_class), c.model_class != 0) << c.language << " " << c.code;
    EXPECT_EQ(model_class, c.model_class) << c.language << " " << std::hex << c.code;
  }
}

TEST(MapCodeToClassTest, ExcludedSymbolsScoreAsExcluded) {
  for (uint32_t code : {0xFF5Eu, 0xFF07u, 0xFF0Au, 0xFF0Bu, 0xFF0Du, 0xFF1Cu, 0xFF1Du, 0xFF1Eu, 0xFF3Bu, 0xFF3Cu,
                        0xFF3Du, 0xFF40u, 0xFF5Cu, 0x2026u, 0x00D7u, 0x00B7u}) {
    uint16_t model_class = 0;
    // Excluded symbols still have a class. Exclusion is a second step on the class number,
    // separate from a code that cannot be mapped.
    ASSERT_TRUE(MapCodeToClass(code, 1, &model_class)) << code;
    EXPECT_TRUE(HasExcludedClass(&model_class, 1)) << code;
  }
  for (uint32_t code : {0x3001u, 0xFF0Cu, 0xFF0Eu, 0xFF10u, 0x4E00u}) {
    uint16_t model_class = 0;
    ASSERT_TRUE(MapCodeToClass(code, 1, &model_class)) << code;
    EXPECT_FALSE(HasExcludedClass(&model_class, 1)) << code;
  }
}

// The chunk walk into a `LineState`.
class ChunkWalkTest : public ::testing::Test {
 protected:
  // The state is held as 32-bit words so that its byte view is 4-byte aligned. It persists across
  // walks within a test, which lets later checks see what a walk cleared or kept.
  ChunkWalkTest() : state_words_(line_state::kFixedPartEnd / 4, 0) { params_.language = 1; }
  uint8_t* state() { return reinterpret_cast<uint8_t*>(state_words_.data()); }
  void Walk(const AlignedImage& block, int16_t mode = 2) {
    // The block pointer stays in `params_`, and the later reads take `params_` too, so the block
    // must outlive every check made after the walk.
    params_.language_block = block.data();
    params_.mode = mode;
    ParseChunkBlock(state(), params_);
  }
  // First data byte of the chunk recorded under `ref`, or -1.
  int First(uint32_t ref) {
    const uint8_t* data = RecordedChunk(state(), params_, ref);
    return data == nullptr ? -1 : data[0];
  }

  std::vector<uint32_t> state_words_;
  LineParams params_{};
};

// Each non-model chunk with data starts with its own byte, so a reference to the wrong chunk shows
// up as a wrong value. The two "dpf" chunks differ in their second argument. "tmn" is empty and
// comes before "mls", so the model is found only if the walk steps over a chunk without data.
ChunkBlockBuilder EveryChunk() {
  return std::move(ChunkBlockBuilder()
                       .AddChunk("tee", 0, {0xEE})
                       .AddChunk("mse", 0, {0xA1, 0, 0})
                       .AddChunk("tne", 0, {0xA2})
                       .AddChunk("msg", 0, {0xA3})
                       .AddChunk("gsg", 0, {0xA4})
                       .AddChunk("dpf", 0, std::vector<uint8_t>(48, 0xA5))
                       .AddChunk("dpf", 0x15, std::vector<uint8_t>(48, 0xA6))
                       .AddChunk("dzo", 0, {0xA7})
                       .AddChunk("tmn", 0, {})
                       .AddChunk("mls", 0, SampleModel(3)));
}

TEST_F(ChunkWalkTest, RecordsEveryKnownChunkAndTheModeLayout) {
  AlignedImage block(EveryChunk().Build());
  using namespace line_state;
  // All four walks reuse one state, and the order makes the selected layout go from 0xA5 to 0xA6
  // and back, so a selection left over from an earlier walk would fail.
  for (int16_t mode : {2, 3, 4, 1}) {
    Walk(block, mode);
    EXPECT_EQ(First(kChunkSystemLexicon), 0xA1);
    EXPECT_EQ(First(kChunkTne), 0xA2);
    EXPECT_EQ(First(kChunkLayoutModel), 0xA3);
    EXPECT_EQ(First(kChunkSegmentPairs), 0xA4);
    EXPECT_EQ(First(kChunkLayoutParams2), 0xA5);
    EXPECT_EQ(First(kChunkLayoutParams4), 0xA6);
    EXPECT_EQ(First(kChunkDzo), 0xA7);
    EXPECT_EQ(First(kSelectedLayoutParams), mode == 3 || mode == 4 ? 0xA6 : 0xA5) << mode;
    EXPECT_EQ(base::LoadLe16(state() + kWalkMode), mode);
    EXPECT_EQ(base::LoadLe16(state() + kLanguage), 1);
    NgramModel model = LineNgramModel(state(), params_);
    ASSERT_NE(model.data, nullptr);
    const uint16_t trigram[] = {A, B, C};
    EXPECT_EQ(NgramLookup(2, trigram, model), 9);
  }
}

TEST_F(ChunkWalkTest, StopsAtAnUnknownTagOrWithoutMagic) {
  using namespace line_state;
  AlignedImage every(EveryChunk().Build());
  Walk(every);
  ASSERT_EQ(First(kChunkDzo), 0xA7);

  // The unknown tag sits between two known ones: the chunk before it is recorded, the one after it
  // is not. The first bytes differ from the earlier block's, so old and new references can be told
  // apart.
  AlignedImage stopped(
      ChunkBlockBuilder().AddChunk("mse", 0, {0xB1}).AddChunk("zzz", 0, {1}).AddChunk("msg", 0, {0xB3}).Build());
  // Language and mode both differ from the completed walk, so the last two checks of this part can
  // tell kept values from newly written ones.
  params_.language = 3;
  Walk(stopped, 3);
  EXPECT_EQ(First(kChunkSystemLexicon), 0xB1);
  EXPECT_EQ(First(kChunkLayoutModel), -1);
  // The earlier walk had recorded this chunk. Its absence shows that references are cleared when a
  // walk starts, not just when it completes.
  EXPECT_EQ(First(kChunkDzo), -1);
  EXPECT_EQ(LineNgramModel(state(), params_).data, nullptr);
  EXPECT_EQ(First(kSelectedLayoutParams), -1);
  EXPECT_EQ(base::LoadLe16(state() + kWalkMode), 2) << "an early stop keeps the mode of the last complete walk";
  EXPECT_EQ(base::LoadLe16(state() + kLanguage), 1);

  std::vector<uint8_t> bytes = EveryChunk().Build();
  // Damaging the first byte breaks the magic. Nothing is recorded, and the reference left by the
  // previous walk is cleared as well.
  bytes[0] = 'x';
  AlignedImage no_magic(bytes);
  Walk(no_magic);
  EXPECT_EQ(First(kChunkSystemLexicon), -1);
  EXPECT_EQ(First(kChunkLayoutParams2), -1);
}

TEST_F(ChunkWalkTest, ModelTooLargeForItsChunkIsNotRecorded) {
  std::vector<uint8_t> model = SampleModel(3);
  // Four of the eight bytes are the optional end marker; the other four come out of the tables, so
  // the model no longer fits.
  model.resize(model.size() - 8);
  AlignedImage block(ChunkBlockBuilder().AddChunk("mls", 0, model).AddChunk("msg", 0, {0xC3}).Build());
  Walk(block);
  EXPECT_EQ(LineNgramModel(state(), params_).data, nullptr);
  // A refused model does not end the walk: the chunk after it is still recorded.
  EXPECT_EQ(First(line_state::kChunkLayoutModel), 0xC3);
}

// An attached image whose block ends at an inaccessible page: the interface
// in every mode and the scores over the model's edge classes read inside it.
TEST(AttachedLanguageModelTest, IsReadInsideTheImage) {
  std::vector<uint8_t> bytes = DataImageBuilder()
                                   .AddSection("CHS", ModelBuilder::Minimal().Build())
                                   .AddSection("SLM", EveryChunk().Build())
                                   .Build();
  // Padding to a multiple of 4 lets the image end exactly at the guard page and still begin on a
  // 4-byte boundary.
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  GuardedImage image(bytes);
  EXPECT_EQ(testing::ExerciseImage(image.data(), image.size()), 1);
}

// The engine's line recogniser walks the block it is given; with the
// segmentation not yet built it leaves no result.
TEST_F(ChunkWalkTest, LineRecognizerLaysOutTheModelOfItsBlock) {
  std::vector<uint32_t> area((kRecogLineRecognizeMinimum - kStagingBytes) / 4, 0);
  AlignedImage block(EveryChunk().Build());
  params_.mode = 2;
  params_.language_block = block.data();
  params_.line_area = reinterpret_cast<uint8_t*>(area.data());
  params_.line_area_size = static_cast<int32_t>(area.size() * 4);
  // The count starts at a nonzero value, so the 0 checked afterwards must have been written by the
  // recogniser.
  params_.line_area[kLineResultCountOffset] = 4;
  // Coordinates come in x, y pairs: two points, then -1, 0 to end the stroke and -1, -1 to end the
  // trace. The count of 4 passed below includes both marks.
  const int16_t trace[] = {1, 1, 9, 9, -1, 0, -1, -1};
  EXPECT_EQ(LineRecognizer(trace, 4, params_), 0);
  EXPECT_EQ(params_.line_area[kLineResultCountOffset], 0);
  NgramModel model = LineNgramModel(params_.line_area, params_);
  ASSERT_NE(model.data, nullptr);
  const uint16_t bigram[] = {A, D};
  // No bigram A, D is stored, so the cost is A's back-off weight of 100 plus D's unigram cost of
  // 40.
  EXPECT_EQ(NgramLookup(1, bigram, model), 140);
}

}  // namespace
}  // namespace qz::recog
