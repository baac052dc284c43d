// The character recogniser's post-processing on small hand-made candidate
// lists and model tables: promotion, the geometry rules, variant expansion,
// code substitution, de-duplication, distance normalisation, the case and
// width fold, and the attach-time checks of the tables.
#include "signing/recog/post_processing.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/candidate_rules.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/recog.h"
#include "signing/recog/template_classifier.h"
#include "signing/recog/tests/engine_fixture.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::CodeEntry;
using recog_image::DataImageBuilder;
using recog_image::ModelBuilder;

// Marks for `ExpandVariants`: bit 30 expands a code from key to values, bit 29 goes from value
// back to keys. A mark with neither bit leaves its code as it is.
constexpr uint32_t kTraditional = 1u << 30;
constexpr uint32_t kSimplified = 1u << 29;

// Bytes are stored explicitly in little-endian order, so the tables come out the same whatever the
// host's byte order.
std::vector<uint8_t> Le16(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe16(&bytes[2 * i], values[i]);
  return bytes;
}

std::vector<uint8_t> Le32(const std::vector<uint32_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 4);
  for (size_t i = 0; i < values.size(); ++i) base::StoreLe32(&bytes[4 * i], values[i]);
  return bytes;
}

// Parts are joined without padding, so the caller is responsible for the layout and for any
// alignment between them.
std::vector<uint8_t> Concat(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;  // (code, distance)

// Code and distance share one 32-bit word. Going through `MakeCandidate` here and the matching
// accessors in `Unpack` keeps the tests independent of how the bits are divided.
std::vector<uint32_t> List(const Pairs& pairs) {
  std::vector<uint32_t> list;
  for (auto [code, distance] : pairs) list.push_back(MakeCandidate(code, distance));
  return list;
}

// Reads the first `n` entries, which may be fewer than the list holds after codes were dropped.
// The list must contain at least that many.
Pairs Unpack(const std::vector<uint32_t>& list, int32_t n) {
  Pairs pairs;
  for (int32_t i = 0; i < n; ++i) pairs.emplace_back(CandidateIndex(list[i]), CandidateDistance(list[i]));
  return pairs;
}

// Drops the distances, for tests where the order alone matters.
std::vector<uint32_t> CodesOf(const std::vector<uint32_t>& list) {
  std::vector<uint32_t> codes;
  for (uint32_t c : list) codes.push_back(CandidateIndex(c));
  return codes;
}

// Distances 10, 20, 30, ... for the codes.
std::vector<uint32_t> Ranked(const std::vector<uint32_t>& codes) {
  Pairs pairs;
  for (size_t i = 0; i < codes.size(); ++i) pairs.emplace_back(codes[i], static_cast<uint32_t>(10 * (i + 1)));
  return List(pairs);
}

TEST(PromoteCandidateTest, MovesFindsForcesAndRefuses) {
  const Pairs start = {{'A', 10}, {'B', 20}, {'C', 30}, {'D', 40}};
  struct Case {
    const char* name;
    uint32_t code;
    int32_t depth, count;
    bool force, answer;
    Pairs after;
  };
  // A promoted code gets the old top's distance minus 1, so C rises with 9 over A's 10. If it is
  // already on top, it goes just below the second: 20 - 1 = 19. Forcing writes over the last
  // entry, so D is lost; a code that lay too deep then appears twice, as C does. With a count or
  // depth of 1 the answer is true but the list stays unchanged, even for an absent code.
  const Case cases[] = {
      {"found within depth", 'C', 4, 4, false, true, {{'C', 9}, {'A', 10}, {'B', 20}, {'D', 40}}},
      {"found too deep", 'C', 2, 4, false, false, start},
      {"absent", 'X', 4, 4, false, false, start},
      {"absent, forced over the last", 'X', 4, 4, true, true, {{'X', 9}, {'A', 10}, {'B', 20}, {'C', 30}}},
      {"too deep, forced over the last", 'C', 2, 4, true, true, {{'C', 9}, {'A', 10}, {'B', 20}, {'C', 30}}},
      {"already on top", 'A', 4, 4, false, true, {{'A', 19}, {'B', 20}, {'C', 30}, {'D', 40}}},
      {"beyond the count", 'D', 4, 3, false, false, start},
      {"count 1", 'X', 4, 1, true, true, start},
      {"depth 1", 'X', 1, 4, true, true, start},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> list = List(start);
    EXPECT_EQ(PromoteCandidate(list.data(), c.code, c.depth, c.count, c.force), c.answer) << c.name;
    EXPECT_EQ(Unpack(list, 4), c.after) << c.name;
  }
  // With the top already at distance 0 there is nothing to subtract. The distance stays 0 instead
  // of wrapping, and the order alone shows the promotion.
  std::vector<uint32_t> zero = List({{'A', 0}, {'B', 0}});
  EXPECT_TRUE(PromoteCandidate(zero.data(), 'B', 2, 2, false));
  EXPECT_EQ(Unpack(zero, 2), (Pairs{{'B', 0}, {'A', 0}}));
}

// Traces for the geometry rules.
const std::vector<int16_t> kBigDiagonal = {0, 0, 20, 20, 40, 40, -1, 0, -1, -1};            // 41 x 41
// Extents count both end points: x stays at 10, so the width is 1, and y runs from 0 to 40, so the
// height is 41.
const std::vector<int16_t> kTallBar = {10, 0, 10, 20, 10, 40, -1, 0, -1, -1};               // 1 x 41
const std::vector<int16_t> kSmallRing = {0, 0, 10, 0, 10, 10, 0, 10, 0, 0, -1, 0, -1, -1};  // 11 x 11
const std::vector<int16_t> kDot = {5, 5, 8, 7, -1, 0, -1, -1};                              // 4 x 3
// The second stroke starts at y 50, below the bar's end at 40. In the next trace the same small
// stroke lies at 20 to 22, within the bar's height, and this position is what separates a question
// mark from a parenthesis.
const std::vector<int16_t> kBarOverDot = {0, 0, 0, 40, -1, 0, 0, 50, 2, 52, -1, 0, -1, -1};
const std::vector<int16_t> kBarBesideDot = {0, 0, 0, 40, -1, 0, 0, 20, 2, 22, -1, 0, -1, -1};
// Two strokes of equal size, one under the other, with a total height of 15. The stroke count is
// what turns a comma into a semicolon.
const std::vector<int16_t> kTwoTicks = {0, 0, 2, 4, -1, 0, 0, 10, 2, 14, -1, 0, -1, -1};

class ShapeRulesTest : public ::testing::Test {
 protected:
  // Codes the range allows.
  void Allow(std::vector<uint16_t> codes) {
    // The second field holds the class bits matched against the range, which is 1 in these tests,
    // and the third accepts any variant.
    std::vector<CodeEntry> entries;
    for (uint16_t code : codes) entries.push_back({code, 1, kAnyVariant});
    // The model is built on the image's bytes, so the image has to live as long as the model. Both
    // are replaced together here, and the declaration order below destroys the model first.
    image_ = std::make_unique<AlignedImage>(ModelBuilder::Minimal().SetCodeTable(entries).Build());
    model_ = std::make_unique<CharacterModel>(image_->data());
  }

  std::vector<uint32_t> Apply(const std::vector<int16_t>& trace, const std::vector<uint32_t>& codes) {
    // A test that never calls `Allow` runs with an empty code table, so rules that depend on
    // allowed codes stay off.
    if (!model_) Allow({});
    std::vector<uint32_t> list = Ranked(codes);
    // The point count is half the number of values and includes the end marks of the strokes and
    // of the trace.
    ShapeRuleInput input{trace.data(), static_cast<int32_t>(trace.size() / 2), model_.get(), 1, 0x0FFFFFFF};
    ApplyShapeRules(input, list.data(), static_cast<int32_t>(list.size()));
    return CodesOf(list);
  }

  std::unique_ptr<AlignedImage> image_;
  std::unique_ptr<CharacterModel> model_;
};

TEST_F(ShapeRulesTest, LookAlikesAreDecidedByStrokesAndSize) {
  struct Case {
    const char* name;
    const std::vector<int16_t>& trace;
    std::vector<uint32_t> before, after;
  };
  // Several rules promote more than one code in turn, so the last one found ends on top. For
  // U+4E3F the apostrophe rises first and the comma then goes above it. For '!' the bar rises
  // first, then 'l', which leaves l, |, !, a, b. U+5DDE is forced in although absent, pushing out
  // 'b'. U+6765 is merely searched for among the first three, so in fourth place it stays where it
  // is.
  const Case cases[] = {
      {"U+4E05 becomes T", kBigDiagonal, {0x4E05, 'x', 'T'}, {'T', 0x4E05, 'x'}},
      {"U+4E3F tries four marks, the last found wins", kBigDiagonal, {0x4E3F, ',', '\''}, {',', '\'', 0x4E3F}},
      {"U+5345 forces U+5DDE", kBigDiagonal, {0x5345, 'a', 'b'}, {0x5DDE, 0x5345, 'a'}},
      {"U+8012 finds U+6765 within 3", kBigDiagonal, {0x8012, 'a', 0x6765}, {0x6765, 0x8012, 'a'}},
      {"U+8012 not within 3", kBigDiagonal, {0x8012, 'a', 'b', 0x6765}, {0x8012, 'a', 'b', 0x6765}},
      {"small stroke under a tall one is a question mark", kBarOverDot, {')', 'a', '?'}, {'?', ')', 'a'}},
      {"beside it, no question mark", kBarBesideDot, {')', 'a', '?'}, {')', 'a', '?'}},
      {"a small ring is a full stop", kSmallRing, {'o', 0x3002, 'x'}, {0x3002, 'o', 'x'}},
      {"a wide stroke read as 1 is a slash", kBigDiagonal, {'1', '/', 'l'}, {'/', '1', 'l'}},
      {"a narrow stroke read as a slash is 1", kTallBar, {'/', '1'}, {'1', '/'}},
      {"two ticks read as a comma are a semicolon", kTwoTicks, {',', ';', 'x'}, {';', ',', 'x'}},
      {"one stroke read as a semicolon is a comma", kBigDiagonal, {';', 0xFF0C, ','}, {',', 0xFF0C, ';'}},
      {"marks below an exclamation come up", kBigDiagonal, {'!', 'a', '|', 'b', 'l'}, {'l', '|', '!', 'a', 'b'}},
      {"a single candidate runs no substitution", kBigDiagonal, {0x4E05}, {0x4E05}},
  };
  for (const Case& c : cases) EXPECT_EQ(Apply(c.trace, c.before), c.after) << c.name;
}

TEST_F(ShapeRulesTest, SmallMarksComeFromTheAllowedCodes) {
  // The full stop is in no candidate slot, yet it is forced to the top because the range allows
  // it, and 'z' falls off the end.
  Allow({'.'});
  EXPECT_EQ(Apply(kDot, {'x', 'y', 'z'}), (std::vector<uint32_t>{'.', 'x', 'y'}));
  // With nothing allowed, a full stop already in the list still rises, but an absent one is not
  // brought in.
  Allow({});
  EXPECT_EQ(Apply(kDot, {'x', 'y', '.'}), (std::vector<uint32_t>{'.', 'x', 'y'}));
  EXPECT_EQ(Apply(kDot, {'x', 'y', 'z'}), (std::vector<uint32_t>{'x', 'y', 'z'}));
  // The 11 x 11 ring counts as a small mark. As the comma is the allowed mark here, it is forced
  // over ')' and 'a' is lost.
  Allow({0xFF0C});
  EXPECT_EQ(Apply(kTallBar, {')', 'a'}), (std::vector<uint32_t>{')', 'a'}));  // 41 high: not a mark
  EXPECT_EQ(Apply(kSmallRing, {')', 'a'}), (std::vector<uint32_t>{0xFF0C, ')'}));
  // These pin the height limit. From y 0 to 29 the stroke is 30 high and still a mark; one more
  // unit makes it 31 and the list stays as it was.
  const std::vector<int16_t> thirty = {10, 0, 10, 29, -1, 0, -1, -1}, thirty_one = {10, 0, 10, 30, -1, 0, -1, -1};
  EXPECT_EQ(Apply(thirty, {')', 'a'}), (std::vector<uint32_t>{0xFF0C, ')'}));
  EXPECT_EQ(Apply(thirty_one, {')', 'a'}), (std::vector<uint32_t>{')', 'a'}));
}

TEST_F(ShapeRulesTest, HebrewLettersWinOverCommasWhenAllowed) {
  // No range is set yet, so the Hebrew letter stays in third place behind the comma.
  EXPECT_EQ(Apply(kBigDiagonal, {',', 'a', 0x05D3}), (std::vector<uint32_t>{',', 'a', 0x05D3}));
  // The allowed letter is U+05D0 while the candidate is U+05D3: one allowed Hebrew letter opens
  // the rule for others too.
  Allow({0x05D0});
  std::vector<uint32_t> list = Ranked({',', 'a', 0x05D3});
  // The input is built by hand because `Apply` discards distances. The letter takes the comma's
  // distance of 10 unchanged, unlike `PromoteCandidate`, which would give 9. The 5 is the trace's
  // point count including its two end marks.
  ShapeRuleInput input{kBigDiagonal.data(), 5, model_.get(), 1, 0x0FFFFFFF};
  ApplyShapeRules(input, list.data(), 3);
  EXPECT_EQ(Unpack(list, 3), (Pairs{{0x05D3, 10}, {',', 10}, {'a', 20}}));
  EXPECT_EQ(Apply(kBigDiagonal, {'7', 'a', 0x05E8}), (std::vector<uint32_t>{0x05E8, '7', 'a'}));
}

class TablesTest : public ::testing::Test {
 protected:
  // Besides building, this checks that the tables would be accepted at attach time, so the tests
  // work on layouts the engine itself would take. The model points into `image_`, which is why the
  // fixture holds both.
  void Build(const ModelBuilder& builder) {
    image_ = std::make_unique<AlignedImage>(builder.Build());
    model_ = std::make_unique<CharacterModel>(image_->data());
    ASSERT_TRUE(ValidateCharacterModel(image_->data(), image_->size()));
  }
  std::unique_ptr<AlignedImage> image_;
  std::unique_ptr<CharacterModel> model_;
};

TEST_F(TablesTest, VariantsExpandByTheirMarks) {
  // Keys 0x10 (twice), 0x20, 0x30 with values 0xA1, 0xA2, 0xB1, 0xA1.
  Build(ModelBuilder::Minimal().AddTable(
      post_field::kVariantMap, Concat({Le32({4}), Le16({0x10, 0x10, 0x20, 0x30}), Le16({0xA1, 0xA2, 0xB1, 0xA1})})));
  // Code 0x10 expands to 0xA1 and 0xA2, both keeping distance 1. 0x99 is marked but has no key and
  // disappears. 0xA1 is mapped backwards to 0x10 and 0x30. The second 0x20 adds nothing, since its
  // value is already there. 0x55 carries mark 7, which has neither bit, and passes through.
  std::vector<uint32_t> list = List({{0x10, 1}, {0x99, 2}, {0xA1, 3}, {0x20, 4}, {0x20, 5}, {0x55, 6}});
  std::vector<uint32_t> marks = {kTraditional, kTraditional, kSimplified, kTraditional, kTraditional, 7};
  int32_t n = ExpandVariants(*model_, list.data(), marks.data(), 6);
  EXPECT_EQ(Unpack(list, n), (Pairs{{0xA1, 1}, {0xA2, 1}, {0x10, 3}, {0x30, 3}, {0xB1, 4}, {0x55, 6}}));
}

TEST_F(TablesTest, VariantExpansionStopsAtThirtyTwo) {
  std::vector<uint16_t> keys(40, 0x10), values;
  for (uint16_t v = 0; v < 40; ++v) values.push_back(static_cast<uint16_t>(0x100 + v));
  Build(ModelBuilder::Minimal().AddTable(post_field::kVariantMap, Concat({Le32({40}), Le16(keys), Le16(values)})));
  std::vector<uint32_t> list = List({{0x10, 1}, {0x55, 2}});
  std::vector<uint32_t> marks = {kTraditional, 0};
  // Expansion writes into the same array, so it must have room for 32 entries before the call
  // although two are in use.
  list.resize(32);
  EXPECT_EQ(ExpandVariants(*model_, list.data(), marks.data(), 2), 32);
  // The last slot holds the 32nd value, 0x100 + 31 = 0x11F. The remaining eight values and the
  // unexpanded 0x55 find no room.
  EXPECT_EQ(CandidateIndex(list[31]), 0x11Fu);
}

TEST_F(TablesTest, SubstitutionTakesTheFirstEqualKey) {
  // Keys are in ascending order and 0x42 appears twice, so the result 0x62 and not 0x63 shows that
  // the search settles on the first of equal keys.
  Build(ModelBuilder::Minimal()
            .AddTable(post_field::kSubstitutionKeys, Le16({0x41, 0x42, 0x42, 0x50}))
            .AddTable(post_field::kSubstitutionValues, Le16({0x61, 0x62, 0x63, 0x70}))
            .SetI16(post_field::kSubstitutionCount, 4));
  EXPECT_EQ(SubstituteCode(*model_, 0x42), 0x62u);
  EXPECT_EQ(SubstituteCode(*model_, 0x50), 0x70u);
  // A code without a key comes back unchanged.
  EXPECT_EQ(SubstituteCode(*model_, 0x43), 0x43u);
  // The low 16 bits equal the key 0x41. The comparison has to use the whole code, or this would
  // turn into 0x61.
  EXPECT_EQ(SubstituteCode(*model_, 0x10041), 0x10041u);
}

TEST(DedupeCodesTest, KeepsTheFirstAndDropsSpacesRepeatsAndIterationMarks) {
  // The repeats of 0x41 and 0x42 go, as do the space, U+3005 and 0x10. The surviving 0x42 is the
  // fifth entry, so it keeps distance 50, not the 70 of its repeat.
  std::vector<uint32_t> list = Ranked({0x41, 0x20, 0x3005, 0x41, 0x42, 0x10, 0x42});
  ASSERT_EQ(DedupeCodes(list.data(), 7), 2);
  EXPECT_EQ(Unpack(list, 2), (Pairs{{0x41, 10}, {0x42, 50}}));
  // The first entry is kept even when it is a space; the second space is dropped, and 0x41 moves
  // up behind the first.
  list = Ranked({0x20, 0x20, 0x41});
  ASSERT_EQ(DedupeCodes(list.data(), 3), 2);
  EXPECT_EQ(CodesOf({list[0], list[1]}), (std::vector<uint32_t>{0x20, 0x41}));
}

// A distance-class table of 14 classes; class 5 is (100, 2, 1000, 3) and
// class 13 is (50, 4, 7, -2), every other (0, 1, 0, 1).
std::vector<uint8_t> DistanceClasses(const std::vector<uint32_t>& codes, const std::vector<uint8_t>& classes) {
  std::vector<uint32_t> records;
  for (int a = 0; a < 14; ++a) {
    if (a == 5) {
      records.insert(records.end(), {100, 2, 1000, 3});
    } else if (a == 13) {
      // The multiplier is signed. The cast stores the bit pattern of -2 in an unsigned word, and
      // the reader has to interpret it as signed again.
      records.insert(records.end(), {50, 4, 7, static_cast<uint32_t>(-2)});
    } else {
      records.insert(records.end(), {0, 1, 0, 1});
    }
  }
  // Layout: the class count and the code count, then four words per class, then the codes, then
  // one class byte per code in the same order. The byte part goes last, so the words before it
  // stay aligned.
  return Concat({Le32({14, static_cast<uint32_t>(codes.size())}), Le32(records), Le32(codes), classes});
}

TEST_F(TablesTest, DistancesAreRescaledByTheClassOfTheFirstCodes) {
  Build(ModelBuilder::Minimal().AddTable(post_field::kDistanceClassTable,
                                         DistanceClasses({0x41, 0x42, 0x43, 0x44, 0x4E00}, {5, 5, 5, 6, 90})));
  // Classes 5, 5, 5, 6: v = (21 + 1) / 4 = 5, below 13, and 1000 + 100 x 3 / 2
  // is below 29,000, so c becomes 200 - 28,000 x 2 / 3 = -18,466.
  std::vector<uint32_t> list = List({{0x41, 200}, {0x42, 300}, {0x43, 400}, {0x44, 65535}});
  NormalizeDistances(*model_, list.data(), 4);
  // A distance becomes (d - c) x 3 / 2 + 1000. For 200 that is 18,666 x 3 / 2 = 27,999, plus 1000,
  // or 28,999. The last one would reach 127,001 and comes out as 65,535.
  EXPECT_EQ(Unpack(list, 4), (Pairs{{0x41, 28999}, {0x42, 29149}, {0x43, 29299}, {0x44, 65535}}));

  // Class 90 is clamped to 70 and then to the last class, 13: no adjustment,
  // and the divisions truncate toward zero.
  list = List({{0x4E00, 30}, {0x4E00, 51}, {0x4E00, 250}});
  NormalizeDistances(*model_, list.data(), 3);
  // With (50, 4, 7, -2) the rule is (d - 50) x -2 / 4 + 7. Distance 30 gives 40 / 4 + 7 = 17.
  // Distance 51 gives -2 / 4, which truncates to 0, so 7; rounding down would give 6. Distance 250
  // gives -100 + 7, and the negative result becomes 0.
  EXPECT_EQ(Unpack(list, 3), (Pairs{{0x4E00, 17}, {0x4E00, 7}, {0x4E00, 0}}));
}

TEST_F(TablesTest, CaseAndWidthFoldFollowTheRange) {
  struct Case {
    const char* name;
    std::vector<CodeEntry> table;
    std::vector<uint32_t> codes, folded;
  };
  const std::vector<uint32_t> input = {'a', 'A', 'b', 0x4E00};
  // An entry counts when its class bits meet the range and its variant matches, here 1 and 5. In
  // the third case one entry fails on the variant and the other on the class bits, so nothing
  // folds. Folding can create repeats: 'a' becomes 'A' and the next 'A' is dropped, which leaves
  // three codes of four. The full-width case also widens the space to U+3000 and the yen and won
  // signs to U+FFE5 and U+FFE6.
  const Case cases[] = {
      {"upper case only", {{'C', 1, 5}}, input, {'A', 'B', 0x4E00}},
      {"lower case only", {{'c', 1, 5}}, {'A', 'a', 'B'}, {'a', 'b'}},
      {"another variant", {{'C', 1, 6}, {'c', 2, 5}}, input, input},
      {"full width",
       {{0xFF26, 1, 5}},
       {'A', ' ', 0xA5, 0x20A9, 0x4E00, 0xFF21},
       {0xFF21, 0x3000, 0xFFE5, 0xFFE6, 0x4E00}},
  };
  for (const Case& c : cases) {
    Build(ModelBuilder::Minimal().SetCodeTable(c.table));
    const int32_t n = static_cast<int32_t>(c.codes.size());
    // The line search's variant selector (any) folds only what the range's
    // own class bits ask for.
    for (uint32_t range : {4u, 0u}) {
      std::vector<uint8_t> codes = Le32(c.codes), slots = Le32(c.codes);
      ASSERT_EQ(FoldCaseAndWidth(*model_, range, kAnyVariant, codes.data(), slots.data(), n), n) << c.name;
      EXPECT_EQ(codes, Le32(c.codes)) << c.name << " range " << range;
    }
    std::vector<uint32_t> distances;
    for (int32_t i = 0; i < n; ++i) distances.push_back(static_cast<uint32_t>(100 + i));
    std::vector<uint8_t> codes = Le32(c.codes), slots = Le32(distances);
    int32_t kept = FoldCaseAndWidth(*model_, 1, 5, codes.data(), slots.data(), n);
    ASSERT_EQ(kept, static_cast<int32_t>(c.folded.size())) << c.name;
    for (int32_t i = 0; i < n; ++i) {
      // Slots past the kept count must be 0, so the whole array is compared and not just the kept
      // part.
      EXPECT_EQ(base::LoadLe32(&codes[4 * i]), i < kept ? c.folded[i] : 0u) << c.name << " " << i;
    }
  }
  // The kept code keeps its own distance; freed slots become 0.
  Build(ModelBuilder::Minimal().SetCodeTable({{'C', 1, 5}}));
  // The repeat 'a' has the smaller distance, 3, but the first entry wins with its 7. The distance
  // array is compacted in step with the codes, so 9 moves up with 'b'.
  std::vector<uint8_t> codes = Le32({'A', 'a', 'b'}), distances = Le32({7, 3, 9});
  ASSERT_EQ(FoldCaseAndWidth(*model_, 1, 5, codes.data(), distances.data(), 3), 2);
  EXPECT_EQ(distances, Le32({7, 9, 0}));
}

TEST(PostProcessingTablesTest, TablesThatDoNotFitAreRefusedAtAttach) {
  // One class and no codes, the smallest table that can pass. The record's second word is the
  // divisor and its fourth the multiplier, as in `DistanceClasses`.
  auto distance_table = [](uint32_t divisor, uint32_t multiplier) {
    return Concat({Le32({1, 0}), Le32({0, divisor, 0, multiplier})});
  };
  struct Case {
    const char* name;
    ModelBuilder model;
    bool valid;
  };
  // Most cases start from the minimal model and spoil one thing, so a refusal points to that
  // check. The variant map's count is chosen for its size: each entry takes two 16-bit words, and
  // 0x40000000 x 4 is 2^32, which wraps to 0 in 32-bit arithmetic, so the size has to be computed
  // in a wider type. The count -1 covers the signed side of the substitution field.
  const Case cases[] = {
      {"all tables in place",
       ModelBuilder::Minimal()
           .AddTable(post_field::kDistanceClassTable, distance_table(2, 3))
           .AddTable(post_field::kVariantMap, Concat({Le32({1}), Le16({1, 2})}))
           .AddTable(post_field::kSubstitutionKeys, Le16({1}))
           .AddTable(post_field::kSubstitutionValues, Le16({2}))
           .SetI16(post_field::kSubstitutionCount, 1),
       true},
      {"divisor 0", ModelBuilder::Minimal().AddTable(post_field::kDistanceClassTable, distance_table(0, 3)), false},
      {"multiplier 0", ModelBuilder::Minimal().AddTable(post_field::kDistanceClassTable, distance_table(2, 0)), false},
      {"no classes", ModelBuilder::Minimal().AddTable(post_field::kDistanceClassTable, Le32({0, 0})), false},
      {"codes past the end",
       ModelBuilder::Minimal().AddTable(post_field::kDistanceClassTable,
                                        Concat({Le32({1, 0x10000000}), Le32({0, 1, 0, 1})})),
       false},
      {"variant map past the end",
       ModelBuilder::Minimal().AddTable(post_field::kVariantMap, Concat({Le32({0x40000000}), Le16({1, 2})})), false},
      {"substitutions past the end", ModelBuilder::Minimal().SetI16(post_field::kSubstitutionCount, 30000), false},
      {"negative substitution count", ModelBuilder::Minimal().SetI16(post_field::kSubstitutionCount, -1), false},
      {"shape classes past the end", ModelBuilder::Minimal().SetU32(post_field::kShapeClassTable, 1220 * 16 + 40),
       false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.model.Build();
    AlignedImage model(bytes);
    // The validator is called directly first and then reached through the engine, so a mismatch
    // between the two shows whether the check or its use at attach is at fault.
    EXPECT_EQ(ValidateCharacterModel(model.data(), model.size()), c.valid) << c.name;
    AlignedImage image(DataImageBuilder::Chinese(c.model).Build());
    // A new engine for each case keeps an earlier successful attach from influencing the next
    // result.
    testing::Engine engine;
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_EQ(engine.Attach(image, 1), c.valid ? 0 : kRecogBadImage) << c.name;
  }
}

}  // namespace
}  // namespace qz::recog
