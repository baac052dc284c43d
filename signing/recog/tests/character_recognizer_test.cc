// The character recogniser end to end on models whose templates are made
// from traces by the engine's own feature code: a trace of a template yields
// its code first, the gesture and shape-class results, the failures, the
// stages the header switches on, and the mode-1 path through the interface.
#include "signing/recog/character_recognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/direction_features.h"
#include "signing/recog/post_processing.h"
#include "signing/recog/recog.h"
#include "signing/recog/stage_entries.h"
#include "signing/recog/template_classifier.h"
#include "signing/recog/tests/engine_fixture.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "signing/recog/tests/support/image_exerciser.h"
#include "testing/mutator.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::DataImageBuilder;
using recog_image::Glyph;
using recog_image::GlyphModel;
using recog_image::GlyphModelSpec;
using recog_image::ModelBuilder;

// Size in bytes of the work area that `Recognize` hands over, allocated there as 50000 words of 4
// bytes. The failure test sets a model's minimum to 4 bytes more to make it too small.
constexpr int32_t kWork = 200000;
// Answer when the search ends without a usable code. The value one below it, 0x7FFFFFFE, is the
// answer to a work area smaller than the model demands, so the tests tell the two apart by this
// constant.
constexpr uint32_t kNoCandidate = 0x7FFFFFFF;

// Strokes in the 0..250 box, each ended by (-1, 0), the trace by (-1, -1).
std::vector<Glyph> Glyphs(uint16_t first_code = 0x4E00) {
  // Pairs of x and y: a horizontal line, a vertical line, a cross of two strokes and three further
  // shapes. They must differ enough that each trace finds its own template at distance 0 and no
  // other template ranks before it.
  std::vector<std::vector<int16_t>> traces = {
      {20, 120, 80, 120, 140, 120, 200, 120, -1, 0, -1, -1},
      {120, 20, 120, 80, 120, 140, 120, 200, -1, 0, -1, -1},
      {20, 120, 120, 120, 220, 120, -1, 0, 120, 20, 120, 120, 120, 220, -1, 0, -1, -1},
      {120, 20, 90, 110, 40, 200, -1, 0, 120, 100, 160, 150, 200, 200, -1, 0, -1, -1},
      {40, 40, 40, 200, -1, 0, 40, 40, 200, 40, 200, 200, -1, 0, 40, 200, 200, 200, -1, 0, -1, -1},
      {30, 30, 120, 200, 210, 30, -1, 0, -1, -1},
  };
  std::vector<Glyph> glyphs;
  // Codes ascend with the index, so 0x4E00 as first code gives 0x4E00 to 0x4E05. The interface
  // test relies on this order when it compares sorted codes with the glyph list.
  for (size_t i = 0; i < traces.size(); ++i) glyphs.push_back({static_cast<uint16_t>(first_code + i), traces[i]});
  return glyphs;
}

// What one run left behind: the return value, the count stored in the record, and the codes and
// distances. The vectors hold the smaller of `n` and the slot count, so check `n` before indexing
// them.
struct Result {
  int32_t answer;
  int32_t n;
  std::vector<uint32_t> codes;
  std::vector<uint32_t> distances;
};

// Calls the recogniser's entry as mode 1 does and reads the record with
// `slots` code slots (the capped count, or the shape-class count).
Result Recognize(const uint8_t* model, const std::vector<int16_t>& trace, int32_t count = 10, uint32_t range = 1,
                 int32_t slots = -1, int32_t work_size = kWork) {
  // A head of 4 bytes, 32 codes and 32 distances take 65 of the 68 words. The fill pattern makes a
  // slot that was counted but not written show as 0xAAAAAAAA instead of a plausible 0.
  std::vector<uint32_t> output(4 + 2 * 32, 0xAAAAAAAA);
  // Words rather than bytes, so that the area is aligned to 4. It holds kWork bytes whatever
  // `work_size` says, hence a caller must not pass a larger `work_size`.
  std::vector<uint32_t> work(kWork / 4);
  // The braces zero every field that is not set below.
  CharParams params{};
  params.variant_selector = kSingleCharacterVariant;
  params.range_flags = range;
  params.candidate_count = count;
  params.work_size = work_size;
  params.work_area = reinterpret_cast<uint8_t*>(work.data());
  params.character_model = model;
  auto* record = reinterpret_cast<uint8_t*>(output.data());
  Result result{};
  // The length is given in pairs, end markers included: the first glyph has 12 numbers and so 6
  // pairs.
  result.answer = RecognizeCharacter(trace.data(), static_cast<int32_t>(trace.size() / 2), params, record);
  // The distance column starts behind all code slots, not behind the last code written. For count
  // 10 the codes start at byte 4 and the distances at byte 44; for count 40 the cap gives 32 slots
  // and distances from byte 132.
  if (slots < 0) slots = std::min(count, 32);
  result.n = base::LoadLe16(record + 2);
  // The second bound matters when the count exceeds the slots: the word after the last code slot
  // is the first distance and would be read as a code.
  for (int32_t i = 0; i < result.n && i < slots; ++i) {
    result.codes.push_back(base::LoadLe32(record + 4 + 4 * i));
    result.distances.push_back(base::LoadLe32(record + 4 + 4 * slots + 4 * i));
  }
  return result;
}

// Takes the trace by value, so the template's own trace stays as it was.
std::vector<int16_t> Moved(std::vector<int16_t> trace, int16_t dx, int16_t dy) {
  for (size_t i = 0; i < trace.size(); i += 2) {
    // An x of -1 marks the end of a stroke or of the trace, and shifting it would join strokes or
    // lose the end. Real points must therefore not have x = -1, which holds for coordinates from 0
    // to 250.
    if (trace[i] == -1) continue;
    trace[i] += dx;
    trace[i + 1] += dy;
  }
  return trace;
}

TEST(CharacterRecognizerTest, ATraceOfATemplateYieldsItsCodeFirst) {
  const std::vector<Glyph> glyphs = Glyphs();
  AlignedImage model(GlyphModel(glyphs).Build());
  for (const Glyph& g : glyphs) {
    // The shifted copy must also reach distance 0, which checks that the features do not depend on
    // where in the box the trace was drawn.
    for (const auto& trace : {g.trace, Moved(g.trace, 3, 2)}) {
      Result r = Recognize(model.data(), trace);
      ASSERT_EQ(r.answer, 0) << g.code;
      // Ten are asked for and six templates exist, so all six come back: their codes are distinct
      // and above U+0020, and nothing drops them.
      ASSERT_EQ(r.n, static_cast<int32_t>(glyphs.size())) << g.code;
      EXPECT_EQ(r.codes[0], g.code);
      EXPECT_EQ(r.distances[0], 0u);
      EXPECT_TRUE(std::is_sorted(r.distances.begin(), r.distances.end())) << g.code;
      // Sorting a copy puts equal codes next to each other, where `adjacent_find` sees them;
      // `r.codes` keeps its order by distance.
      std::vector<uint32_t> sorted = r.codes;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << g.code;
    }
  }
  Result two = Recognize(model.data(), glyphs[2].trace, 2);
  ASSERT_EQ(two.answer, 0);
  EXPECT_EQ(two.n, 2);
  EXPECT_EQ(two.codes[0], glyphs[2].code);
  // More than 32 asked: 32 slots, every candidate given.
  Result many = Recognize(model.data(), glyphs[2].trace, 40);
  ASSERT_EQ(many.answer, 0);
  EXPECT_EQ(many.n, static_cast<int32_t>(glyphs.size()));
  EXPECT_EQ(many.codes[0], glyphs[2].code);
}

TEST(CharacterRecognizerTest, FailuresAnswerTheirCodes) {
  const std::vector<Glyph> glyphs = Glyphs();
  AlignedImage model(GlyphModel(glyphs).Build());
  const std::vector<int16_t>& trace = glyphs[0].trace;

  // No template is open to range 2, so the search finds nothing, and the record's count must be
  // written as 0 rather than left at the fill pattern.
  Result outside = Recognize(model.data(), trace, 10, 2);
  EXPECT_EQ(outside.answer, static_cast<int32_t>(kNoCandidate));
  EXPECT_EQ(outside.n, 0);

  // The same fruitless search, but the model now lists the full stop with class mask 2, which
  // range 2 shares. It then becomes the only result, at distance 0, and the answer is success.
  AlignedImage full_stop(GlyphModel(glyphs, {.extra_codes = {{'.', 2, kAnyVariant}}}).Build());
  Result dot = Recognize(full_stop.data(), trace, 10, 2);
  ASSERT_EQ(dot.answer, 0);
  EXPECT_EQ(dot.codes, (std::vector<uint32_t>{'.'}));
  EXPECT_EQ(dot.distances, (std::vector<uint32_t>{0}));

  // The model's mask lacks bit 0: 1 & 0xFFFFFFFE is 0, so no range is left to search although the
  // caller asked for range 1.
  AlignedImage masked(GlyphModel(glyphs).SetU32(model_field::kRangeMask, 0xFFFFFFFE).Build());
  EXPECT_EQ(Recognize(masked.data(), trace).answer, static_cast<int32_t>(kNoCandidate));

  AlignedImage demanding(GlyphModel(glyphs).SetU32(model_field::kMinimumWork, kWork + 4).Build());
  EXPECT_EQ(Recognize(demanding.data(), trace).answer, static_cast<int32_t>(kNoCandidate - 1));

  // A section of another kind is answered just like a null model pointer.
  AlignedImage other_kind(GlyphModel(glyphs).SetU32(model_field::kSectionKind, 2).Build());
  EXPECT_EQ(Recognize(other_kind.data(), trace).answer, kRecogNoModel);
  EXPECT_EQ(Recognize(nullptr, trace).answer, kRecogNoModel);

  // Only end markers and no point: answered like a search without candidates.
  const std::vector<int16_t> no_points = {-1, 0, -1, -1};
  EXPECT_EQ(Recognize(model.data(), no_points).answer, static_cast<int32_t>(kNoCandidate));
}

TEST(CharacterRecognizerTest, AFirstCodeOfSpaceOrBelowIsTheOnlyOne) {
  std::vector<Glyph> glyphs = Glyphs();
  // Glyph 3 keeps its trace and template and only its code changes, so its own trace still ranks
  // it first.
  glyphs[3].code = 0x20;
  AlignedImage model(GlyphModel(glyphs).Build());
  Result r = Recognize(model.data(), glyphs[3].trace);
  ASSERT_EQ(r.answer, 0);
  // De-duplication keeps the first entry whatever its code, and a space in first place then cuts
  // the other candidates from the result.
  EXPECT_EQ(r.codes, (std::vector<uint32_t>{0x20}));
  Result other = Recognize(model.data(), glyphs[1].trace);
  ASSERT_EQ(other.answer, 0);
  // With glyph 1 in first place the space is a later entry, and later entries need a code above
  // U+0020. It is dropped and five of the six codes remain.
  EXPECT_EQ(std::count(other.codes.begin(), other.codes.end(), 0x20u), 0);
  EXPECT_EQ(other.n, static_cast<int32_t>(glyphs.size()) - 1);
}

TEST(CharacterRecognizerTest, AGestureIsTheWholeResult) {
  const std::vector<Glyph> glyphs = Glyphs();
  // The extra entry gives code 8 the class mask 1, which the default range 1 shares, so the model
  // permits the gesture.
  AlignedImage model(GlyphModel(glyphs, {.extra_codes = {{8, 1, kAnyVariant}}}).Build());
  // One stroke at constant y whose x falls from 200 to 100.
  const std::vector<int16_t> right_to_left = {200, 100, 150, 100, 100, 100, -1, 0, -1, -1};
  Result r = Recognize(model.data(), right_to_left);
  ASSERT_EQ(r.answer, 0);
  // One code at distance 0, although all six templates were open to the search.
  EXPECT_EQ(r.codes, (std::vector<uint32_t>{8}));
  EXPECT_EQ(r.distances, (std::vector<uint32_t>{0}));
  // Without code 8 the same stroke is classified like any other.
  AlignedImage plain(GlyphModel(glyphs).Build());
  Result classified = Recognize(plain.data(), right_to_left);
  ASSERT_EQ(classified.answer, 0);
  EXPECT_EQ(classified.n, static_cast<int32_t>(glyphs.size()));
}

// Two tall side strokes drawn upwards around eight inner strokes.
std::vector<int16_t> FramedTrace() {
  // The sides stand at x = 100 and x = 300. Both start at y = 300 and end at y = 100, which is
  // upwards because y grows downwards.
  std::vector<int16_t> trace = {100, 300, 100, 100, -1, 0, 300, 300, 300, 100, -1, 0};
  // y takes the values 120, 140 and so on to 260, which makes eight strokes from x = 120 to x =
  // 280, inside the sides. Changing the step or the limits changes the stroke count on which the
  // shape class test depends.
  for (int16_t y = 120; y <= 260; y += 20) trace.insert(trace.end(), {120, y, 280, y, -1, 0});
  trace.insert(trace.end(), {-1, -1});
  return trace;
}

TEST(CharacterRecognizerTest, AShapeClassGivesItsTableRow) {
  // Zero weights put every score at 128, the first reference vector; the
  // eight inner strokes make that shape class 3, the table's first row.
  std::vector<uint16_t> rows(30, 0);
  // Seven codes, a zero, an eighth code and a zero. The gap shows whether the answer counts all
  // codes or stops at the first zero.
  const uint16_t row0[] = {0x4E00, 0x4E01, 0x4E02, 0x4E03, 0x4E04, 0x4E05, 0x4E06, 0, 0x4E07, 0};
  for (int j = 0; j < 10; ++j) rows[j] = row0[j];
  // The first entry of the second row is set as well, so reading a wrong row or running past the
  // first one would bring up 0x5000.
  rows[10] = 0x5000;
  std::vector<uint8_t> table(60);
  // The table is stored with each entry XORed with the mask, zeros included: an empty place is
  // stored as the mask itself. Three rows of ten 16-bit entries make the 60 bytes.
  for (int i = 0; i < 30; ++i) base::StoreLe16(&table[2 * i], static_cast<uint16_t>(rows[i] ^ kShapeClassMask));
  std::vector<uint8_t> references(16, 0);
  // Only the first four bytes become 128. The rest stays 0, so scores of 128 fit the first vector
  // exactly and no other one ties with it.
  std::fill(references.begin(), references.begin() + 4, 128);
  AlignedImage model(GlyphModel(Glyphs())
                         .AddTable(model_field::kGestureWeights, std::vector<uint8_t>(2048, 0))
                         .AddTable(model_field::kGestureReferences, references)
                         .AddTable(post_field::kShapeClassTable, table)
                         .Build());
  Result full = Recognize(model.data(), FramedTrace(), 10);
  // The seven codes before the first zero are counted; 0x4E07 behind the gap is copied but does
  // not count. The record's own count is still 10, the length of the row.
  EXPECT_EQ(full.answer, 7);
  ASSERT_EQ(full.n, 10);
  EXPECT_EQ(full.codes, std::vector<uint32_t>(row0, row0 + 10));
  // Place i gets 256 + i * i, whatever its code: place 3 gives 265 and place 9 gives 337. Empty
  // places have a distance too.
  EXPECT_EQ(full.distances, (std::vector<uint32_t>{256, 257, 260, 265, 272, 281, 292, 305, 320, 337}));

  // The distances follow min(count, 10) code slots.
  Result four = Recognize(model.data(), FramedTrace(), 20, 1, 10);
  EXPECT_EQ(four.answer, 7);
  EXPECT_EQ(four.n, 10);
  Result short_list = Recognize(model.data(), FramedTrace(), 4);
  // Cut to four places the row has no zero among them, so the answer equals the count.
  EXPECT_EQ(short_list.answer, 4);
  ASSERT_EQ(short_list.n, 4);
  EXPECT_EQ(short_list.distances, (std::vector<uint32_t>{256, 257, 260, 265}));
}

TEST(CharacterRecognizerTest, HmmRescoringRunsOnlyWhenTheFlagIsClear) {
  // Hangul codes have no HMM model: their HMM score is 0, so the blend
  // leaves weight / 256 of each template distance.
  const std::vector<Glyph> glyphs = Glyphs(0xAC00);
  AlignedImage off(GlyphModel(glyphs).Build());
  // Clearing the flags switches the rescoring on, and byte 107 holds the weight of the template
  // distance: 128 of 256 is one half.
  AlignedImage half(GlyphModel(glyphs).SetU8(model_field::kVerifierFlags, 0).SetU8(107, 128).Build());
  // Byte 107 is not set here, and the weight that then applies is 220.
  AlignedImage default_weight(GlyphModel(glyphs).SetU8(model_field::kVerifierFlags, 0).Build());
  for (const Glyph& g : glyphs) {
    Result plain = Recognize(off.data(), g.trace);
    Result halved = Recognize(half.data(), g.trace);
    Result weighted = Recognize(default_weight.data(), g.trace);
    ASSERT_EQ(plain.answer, 0);
    // One factor for all distances cannot change their order, so the code lists must be identical
    // before the distances are compared place by place.
    ASSERT_EQ(halved.codes, plain.codes);
    ASSERT_EQ(weighted.codes, plain.codes);
    for (size_t i = 0; i < plain.codes.size(); ++i) {
      // Integer division rounds down, as the engine does: 101 becomes 50 here, and with weight 220
      // a distance of 100 becomes 85.
      EXPECT_EQ(halved.distances[i], plain.distances[i] / 2) << g.code << " " << i;
      EXPECT_EQ(weighted.distances[i], plain.distances[i] * 220 / 256) << g.code << " " << i;
    }
  }
}

TEST(CharacterRecognizerTest, SubstitutionModeDecidesWhereItApplies) {
  // The code of glyph 1 is replaced by U+0020: before the de-duplication it
  // is dropped, on the output codes it stays.
  const std::vector<Glyph> glyphs = Glyphs();
  // Builds a model with one pair of 16-bit key and value and a pair count of 1. The two images
  // made from it differ only in the mode.
  auto with_mode = [&](int16_t mode) {
    std::vector<uint8_t> key(2), value(2);
    base::StoreLe16(key.data(), glyphs[1].code);
    base::StoreLe16(value.data(), 0x20);
    return AlignedImage(GlyphModel(glyphs)
                            .AddTable(post_field::kSubstitutionKeys, key)
                            .AddTable(post_field::kSubstitutionValues, value)
                            .SetI16(post_field::kSubstitutionCount, 1)
                            .SetI16(post_field::kSubstitutionMode, mode)
                            .Build());
  };
  AlignedImage candidates = with_mode(kSubstituteCandidates);
  AlignedImage output = with_mode(kSubstituteOutput);
  Result dropped = Recognize(candidates.data(), glyphs[0].trace);
  ASSERT_EQ(dropped.answer, 0);
  // The candidate turned into a space before de-duplication, which drops later entries not above
  // U+0020, so five of the six remain.
  EXPECT_EQ(dropped.n, static_cast<int32_t>(glyphs.size()) - 1);
  EXPECT_EQ(std::count(dropped.codes.begin(), dropped.codes.end(), 0x20u), 0);
  Result kept = Recognize(output.data(), glyphs[0].trace);
  ASSERT_EQ(kept.answer, 0);
  // Here the replacement comes after de-duplication, so nothing removes the space and all six
  // stay.
  EXPECT_EQ(kept.n, static_cast<int32_t>(glyphs.size()));
  EXPECT_EQ(std::count(kept.codes.begin(), kept.codes.end(), 0x20u), 1);
  // On top, a code from 8 to 32 leaves it alone in the output.
  Result alone = Recognize(output.data(), glyphs[1].trace);
  ASSERT_EQ(alone.answer, 0);
  EXPECT_EQ(alone.codes, (std::vector<uint32_t>{0x20}));
}

TEST(CharacterRecognizerTest, ModeOneThroughTheInterface) {
  const std::vector<Glyph> glyphs = Glyphs();
  AlignedImage image(DataImageBuilder::Chinese(GlyphModel(glyphs)).Build());
  testing::Engine engine;
  RecogContext* context = engine.context();
  // The calls build on each other: the engine is initialised, then the image attached, then the
  // range set, and only then can a trace be recognised.
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, kRecogSimplifiedChinese), 0);
  ASSERT_EQ(RecogSetRange(context, 1), 0);
  const std::vector<int16_t>& trace = glyphs[4].trace;
  const int32_t pairs = static_cast<int32_t>(trace.size() / 2);

  ASSERT_EQ(RecogRecognize(context, trace.data(), pairs), 0);
  // The filler is not zero, so the zeros checked below must have been written by the fetch.
  std::vector<char16_t> list(64, 0x7777);
  // Each candidate is a string of one character and a zero, and one more zero ends the list. Six
  // candidates take 12 units and the final zero stands at index 12.
  const int32_t strings = RecogFetchCandidates(context, 10, list.data());
  ASSERT_EQ(strings, static_cast<int32_t>(glyphs.size()));
  EXPECT_EQ(list[0], glyphs[4].code);
  std::vector<char16_t> codes;
  for (int32_t i = 0; i < strings; ++i) {
    codes.push_back(list[2 * i]);
    EXPECT_EQ(list[2 * i + 1], 0) << i;
  }
  EXPECT_EQ(list[2 * strings], 0);
  std::vector<char16_t> expected;
  for (const Glyph& g : glyphs) expected.push_back(g.code);
  // The order behind the first place depends on the distances, so the codes are compared as a set;
  // the expected ones are ascending already.
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(codes, expected);

  ASSERT_EQ(RecogRecognize(context, trace.data(), pairs), 0);
  EXPECT_EQ(RecogFetchCandidates(context, 3, list.data()), 3);
  EXPECT_EQ(list[0], glyphs[4].code);
  // After the first fetch this unit held the fourth candidate's code, so a zero here shows that
  // the shorter list was ended anew.
  EXPECT_EQ(list[6], 0);

  // A failed recognition must not leave the earlier result to be fetched: the fetch answers that
  // there is none.
  ASSERT_EQ(RecogSetRange(context, 2), 0);
  EXPECT_EQ(RecogRecognize(context, trace.data(), pairs), static_cast<int32_t>(kNoCandidate));
  EXPECT_EQ(RecogFetchCandidates(context, 10, list.data()), kRecogNoResult);
}

// A glyph model with every post-processing table and HMM rescoring on, the
// tables last in the section.
std::vector<uint8_t> FullModel() {
  const std::vector<Glyph> glyphs = Glyphs();
  auto le16 = [](std::vector<uint16_t> values) {
    std::vector<uint8_t> bytes(2 * values.size());
    for (size_t i = 0; i < values.size(); ++i) base::StoreLe16(&bytes[2 * i], values[i]);
    return bytes;
  };
  auto le32 = [](std::vector<uint32_t> values) {
    std::vector<uint8_t> bytes(4 * values.size());
    for (size_t i = 0; i < values.size(); ++i) base::StoreLe32(&bytes[4 * i], values[i]);
    return bytes;
  };
  // A 32-bit count of 2, then two columns of two 16-bit codes each, 12 bytes in all.
  std::vector<uint8_t> variants = le32({2});
  for (auto part : {le16({0x4E00, 0x4E01}), le16({0x4E02, 0x4E03})})
    variants.insert(variants.end(), part.begin(), part.end());
  std::vector<uint8_t> classes = le32({2, 2, 100, 2, 1000, 3, 0, 1, 0, 1, 0x4E00, 0x4E01});
  classes.insert(classes.end(), {5, 40});
  // Clearing the verifier flags turns the HMM rescoring on. The full stop is open to range 1, so a
  // search without candidates can go on to that fallback.
  std::vector<uint8_t> bytes = GlyphModel(glyphs, {.extra_codes = {{'.', 1, kAnyVariant}, {'C', 1, kAnyVariant}}})
                                   .SetU8(model_field::kVerifierFlags, 0)
                                   .AddTable(model_field::kGestureWeights, std::vector<uint8_t>(2048, 0))
                                   .AddTable(model_field::kGestureReferences, std::vector<uint8_t>(16, 128))
                                   .AddTable(post_field::kSubstitutionKeys, le16({0x4E04}))
                                   .AddTable(post_field::kSubstitutionValues, le16({0x4E05}))
                                   .SetI16(post_field::kSubstitutionCount, 1)
                                   .SetI16(post_field::kSubstitutionMode, kSubstituteOutput)
                                   .AddTable(post_field::kVariantMap, variants)
                                   .AddTable(post_field::kDistanceClassTable, classes)
                                   .AddTable(post_field::kShapeClassTable, std::vector<uint8_t>(60, 0x11))
                                   .Build();
  // Rounds the size up to a multiple of 4, so 1001 becomes 1004 and 1004 stays. The guarded copy
  // ends at a page boundary, so only such a size gives it a start aligned to 4.
  bytes.resize((bytes.size() + 3) / 4 * 4, 0);
  return bytes;
}

// The model lies read-only right before an inaccessible page.
TEST(CharacterRecognizerGuardTest, EveryStageReadsInsideTheModel) {
  testing::GuardedImage model(FullModel());
  // Recognition follows the model's offsets, so the model must pass the validator first; otherwise
  // a fault below would say nothing about the stages.
  ASSERT_TRUE(ValidateCharacterModel(model.data(), model.size()));
  // The framed trace aims at the shape class, the second is a tiny stroke, the third has no
  // points. With the six glyphs that makes nine traces, each run with four counts.
  std::vector<std::vector<int16_t>> traces = {FramedTrace(), {5, 5, 8, 7, -1, 0, -1, -1}, {-1, 0, -1, -1}};
  for (const Glyph& g : Glyphs()) traces.push_back(g.trace);
  for (const auto& trace : traces) {
    for (int32_t count : {1, 4, 10, 32}) {
      Result r = Recognize(model.data(), trace, count, 0xFFFFFFFF);
      // The codes themselves do not matter, since a read past the model would fault. An answer
      // from 1 to 10 is the code count of a shape class row.
      EXPECT_TRUE(r.answer == 0 || r.answer == static_cast<int32_t>(kNoCandidate) || (r.answer > 0 && r.answer <= 10))
          << r.answer;
    }
  }
}

TEST(CharacterRecognizerGuardTest, MutatedModelsAreRefusedOrRecognizeWithoutFaults) {
  const std::vector<uint8_t> sample = DataImageBuilder()
                                          .AddSection("CHS", FullModel())
                                          .AddSection("SLM", recog_image::ChunkBlockBuilder().Build())
                                          .Build();
  // The unchanged sample must be usable, or the mutations below would only ever exercise the
  // refusal.
  ASSERT_EQ(testing::ExerciseImage(AlignedImage(sample).data(), sample.size()), 1);
  // The fixed seed repeats the same 400 images in every run, so a failure can be reproduced.
  qz::testing::Mutator mutator(77);
  int accepted = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> bytes = mutator.Mutate(sample);
    AlignedImage image(bytes);
    if (testing::ExerciseImage(image.data(), image.size()) != 0) ++accepted;
  }
  // At least one mutation must pass the validator and reach the recogniser; without this the loop
  // could succeed on refusals alone.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace qz::recog
