// The interface's state machine over its error codes, driven as a caller
// drives it.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/engine_records.h"
#include "signing/recog/recog.h"
#include "signing/recog/tests/engine_fixture.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using recog_image::AlignedImage;
using recog_image::ChunkBlockBuilder;
using recog_image::DataImageBuilder;
using recog_image::ModelBuilder;
using testing::Engine;

// The value is the range that RecogSetRange takes over when it is called with 0.
AlignedImage ChineseImage(uint32_t default_range = 0x55) {
  return AlignedImage(
      DataImageBuilder::Chinese(ModelBuilder::Minimal().SetU32(model_field::kDefaultRange, default_range)).Build());
}

// A model without templates whose code table allows "." for range 1: the
// character recogniser answers every trace with that one code.
AlignedImage FullStopImage() {
  return AlignedImage(
      DataImageBuilder::Chinese(
          ModelBuilder::Minimal().SetU32(model_field::kRangeMask, 0xFFFFFFFF).SetCodeTable({{'.', 1, 0xFFFFFFFF}}))
          .Build());
}

// There is no character model section here, and the 64 filler bytes do for the tests that attach
// it.
AlignedImage EnglishImage() {
  return AlignedImage(DataImageBuilder().AddSection("ENG", std::vector<uint8_t>(64, 1)).Build());
}

// Walks the full order of calls: init, attach, mode, range, recognise, fetch. The context check
// after the setters shows that each of them leaves the seal matching the fields it changed.
TEST(RecogInterfaceTest, SigningWindowSequenceLeavesAValidLineContext) {
  Engine engine;
  AlignedImage image = ChineseImage();
  RecogContext* context = engine.context();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(context, 2), 0);
  ASSERT_EQ(RecogSetRange(context, 15), 0);
  EXPECT_EQ(context->mode, 2u);
  EXPECT_EQ(context->language, 1u);
  EXPECT_EQ(context->range_flags, 15u);
  EXPECT_EQ(context->candidate_count, 10);
  // The figure is the engine's whole work memory, so this image took none of it.
  EXPECT_EQ(context->free_bytes, 204800u);
  EXPECT_STREQ(context->signature, "Corvane");
  EXPECT_EQ(RecogCheckContext(context), 0);

  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  EXPECT_EQ(RecogRecognize(context, trace.data(), static_cast<int32_t>(trace.size() / 2)), 0);
  // Without a list the call answers the size in bytes. 2 is one char16_t, the end mark of an empty
  // list.
  EXPECT_EQ(RecogFetchCandidates(context, 10, nullptr), 2);
  char16_t list[400];
  // Preset to a non-zero value, so the zero checked below must have been written by the call.
  list[0] = 0xAAAA;
  // With a list the answer is a number of candidates, here none. In this mode the size query
  // before it did not use up the result, unlike in ModeOneResultCanBeFetchedOnce.
  EXPECT_EQ(RecogFetchCandidates(context, 10, list), 0);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(context->candidate_count, 10);
}

TEST(RecogInterfaceTest, AttachAloneGivesAValidCharacterContext) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  // Attaching by itself selects mode 1 and seals the context, so a caller who wants single
  // characters need not call RecogSetMode.
  EXPECT_EQ(engine.context()->mode, 1u);
  EXPECT_EQ(RecogCheckContext(engine.context()), 0);
}

TEST(RecogInterfaceTest, InitCountsAlignmentAgainstTheMinimum) {
  // A vector of 32-bit words gives a start aligned to 4, so base + 2 is off by exactly two bytes.
  std::vector<uint32_t> memory(40000 / 4);
  auto* base = reinterpret_cast<uint8_t*>(memory.data());
  RecogContext context{};
  // Two bytes go to alignment, and 36866 - 2 = 36864 is just enough. One byte less fails below.
  EXPECT_EQ(RecogInit(&context, base + 2, 36866), 0);
  EXPECT_EQ(context.free_bytes, 36864u);
  EXPECT_EQ(context.work_base, base + 4);
  EXPECT_STREQ(context.dictionary_marker, "DIC_OK");
  EXPECT_STREQ(context.user_marker, "USR_OK");
  RecogContext small{};
  EXPECT_EQ(RecogInit(&small, base + 2, 36865), kRecogNoMemory);
  // The failed call still records the aligned size, which WordSlotNeedsFourFreeBytes relies on.
  EXPECT_EQ(small.free_bytes, 36863u);
  // A missing context has its own code, while a missing buffer and a negative size share one.
  EXPECT_EQ(RecogInit(nullptr, base, 40000), kRecogNoContext);
  EXPECT_EQ(RecogInit(&context, nullptr, 40000), kRecogBadArgument);
  EXPECT_EQ(RecogInit(&context, base, -1), kRecogBadArgument);
}

TEST(RecogInterfaceTest, SecondInitKeepsTheImageAndGivesBackWordSlots) {
  Engine engine;
  AlignedImage image(DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build());
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  EXPECT_EQ(engine.context()->word_slot_count, 1u);
  // The second init resets what lives in work memory, so the word slot, the work pointer and the
  // free bytes go back to the start. What describes the image stays, so the image must remain in
  // memory across the call.
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(engine.context()->image, image.data());
  EXPECT_NE(engine.context()->character_model, kNoSection);
  EXPECT_EQ(engine.context()->word_slot_count, 0u);
  EXPECT_EQ(engine.context()->work_pointer, 0u);
  EXPECT_EQ(engine.context()->free_bytes, 204800u);
}

TEST(RecogInterfaceTest, AttachChecksArgumentsAndLanguageTags) {
  Engine engine;
  ASSERT_EQ(engine.Init(), 0);
  AlignedImage chinese = ChineseImage();
  AlignedImage english = EnglishImage();
  RecogContext* context = engine.context();
  // The three refusals have different codes: no context, no image, and an image that does not
  // start on a 4-byte boundary.
  EXPECT_EQ(RecogAttachDataSized(nullptr, chinese.data(), chinese.size(), 1), kRecogNoContext);
  EXPECT_EQ(RecogAttachDataSized(context, nullptr, 100, 1), kRecogBadArgument);
  EXPECT_EQ(RecogAttachDataSized(context, chinese.data() + 2, chinese.size() - 2, 1), kRecogMisaligned);
  struct Case {
    const AlignedImage* image;
    int32_t language;
    int32_t expected;
  };
  // Languages 0 and 7 are out of range. 1, 2, 4 and 5 must match the tag of the first section,
  // while 6 takes the Chinese as well as the English image.
  for (const Case& c : std::vector<Case>{{&chinese, 0, kRecogBadImage},
                                         {&chinese, 7, kRecogBadImage},
                                         {&chinese, 2, kRecogBadImage},
                                         {&chinese, 4, kRecogBadImage},
                                         {&english, 1, kRecogBadImage},
                                         {&english, 5, kRecogBadImage},
                                         {&chinese, 6, 0},
                                         {&english, 6, 0},
                                         {&english, 4, 0},
                                         {&chinese, 1, 0}}) {
    // A new engine for each row, because attaching an image that is already attached returns 0
    // without looking at the language.
    Engine fresh;
    ASSERT_EQ(fresh.Init(), 0);
    EXPECT_EQ(fresh.Attach(*c.image, c.language), c.expected) << c.language;
  }
}

TEST(RecogInterfaceTest, TagsOfOtherCharacterLanguages) {
  // The model and language block are the same for each tag, so the tag alone decides whether the
  // language is accepted.
  for (auto [tag, language] : std::vector<std::pair<const char*, int32_t>>{{"JAP", 2}, {"KOR", 3}, {"CHT", 5}}) {
    AlignedImage image(DataImageBuilder()
                           .AddSection(tag, ModelBuilder::Minimal().Build())
                           .AddSection("SLM", ChunkBlockBuilder().Build())
                           .Build());
    Engine engine;
    ASSERT_EQ(engine.Init(), 0);
    EXPECT_EQ(engine.Attach(image, language), 0) << tag;
    EXPECT_EQ(engine.context()->mode, 1u);
  }
}

TEST(RecogInterfaceTest, SameImageAgainChangesNothing) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  // Taken in mode 2, a state that a repeated parse would be likely to disturb.
  RecogContext before = *engine.context();
  // Language 6 is passed on purpose: it is valid for this image, but the context must keep 1, and
  // the mode must stay 2.
  EXPECT_EQ(engine.Attach(image, 6), 0);
  EXPECT_EQ(std::memcmp(&before, engine.context(), sizeof(before)), 0);
}

TEST(RecogInterfaceTest, MissingLanguageBlockIsRefusedAndForgotten) {
  Engine engine;
  ASSERT_EQ(engine.Init(), 0);
  // The second section is WORD where the language block is expected, so the model is present and
  // the image still has to be refused.
  AlignedImage no_slm(
      DataImageBuilder().AddSection("CHS", ModelBuilder::Minimal().Build()).AddSection("WORD", {0, 0, 0, 0}).Build());
  EXPECT_EQ(engine.Attach(no_slm, 1), kRecogBadImage);
  // The pointer has to be cleared. If it stayed, attaching the same bytes again could pass as the
  // image already attached, which is answered with 0.
  EXPECT_EQ(engine.context()->image, nullptr);
  EXPECT_EQ(engine.context()->language, 0u);
  EXPECT_EQ(engine.context()->character_model, kNoSection);
  // The unsized entry refuses the same way.
  EXPECT_EQ(RecogAttachData(engine.context(), no_slm.data(), 1), kRecogBadImage);
  EXPECT_EQ(engine.context()->image, nullptr);
  // A retry with a good image at another address parses again.
  AlignedImage good = ChineseImage();
  // No new init is needed after the refusals.
  EXPECT_EQ(engine.Attach(good, 1), 0);
  EXPECT_EQ(RecogCheckContext(engine.context()), 0);
}

TEST(RecogInterfaceTest, WordSlotTakenOnAFreshContextButNotInModeOne) {
  std::vector<uint8_t> bytes = DataImageBuilder::Chinese().AddSection("WORD", {9, 9, 9, 9}).Build();
  AlignedImage image(bytes);
  // A directory entry is 12 bytes with the section offset at byte 8. WORD is the third section,
  // behind the model and the language block, so its field is at 2 x 12 + 8 = 32.
  uint32_t word_offset = base::LoadLe32(bytes.data() + 2 * 12 + 8);

  Engine fresh;
  ASSERT_EQ(fresh.Init(), 0);
  ASSERT_EQ(fresh.Attach(image, 1), 0);
  // The slot is one 32-bit word at the start of work memory that holds the section's offset in the
  // image. It moves the work pointer to 4 and lowers the free bytes to 204796.
  EXPECT_EQ(fresh.context()->word_slot_count, 1u);
  EXPECT_EQ(fresh.context()->first_word_slot, 0u);
  EXPECT_EQ(fresh.context()->work_pointer, 4u);
  EXPECT_EQ(fresh.context()->free_bytes, 204800u - 4);
  EXPECT_EQ(base::LoadLe32(fresh.work()), word_offset);
  // The slot counts against the line minimum: 204,800 bytes are no longer enough.
  ASSERT_EQ(RecogSetMode(fresh.context(), 2), 0);
  // The setter accepts the mode all the same; the shortage is reported when recognition starts.
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  EXPECT_EQ(RecogRecognize(fresh.context(), trace.data(), 7), kRecogNoMemory);

  Engine in_mode_one;
  AlignedImage first = ChineseImage();
  ASSERT_EQ(in_mode_one.Init(), 0);
  ASSERT_EQ(in_mode_one.Attach(first, 1), 0);
  ASSERT_EQ(in_mode_one.context()->mode, 1u);
  // The second image has another address, so it is really parsed. The context is already in mode
  // 1, however, and then the WORD section takes no slot.
  ASSERT_EQ(in_mode_one.Attach(image, 1), 0);
  EXPECT_EQ(in_mode_one.context()->word_slot_count, 0u);
  EXPECT_EQ(in_mode_one.context()->free_bytes, 204800u);
}

TEST(RecogInterfaceTest, WordSlotNeedsFourFreeBytes) {
  auto memory = std::make_unique<uint8_t[]>(2);
  RecogContext context{};
  // Init reports too little memory but leaves a context that can still be attached to.
  ASSERT_EQ(RecogInit(&context, memory.get(), 2), kRecogNoMemory);
  ASSERT_EQ(context.free_bytes, 2u);
  AlignedImage image(DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build());
  // The missing slot is no error: attaching succeeds without it, and the shortage shows up in the
  // context check.
  EXPECT_EQ(RecogAttachDataSized(&context, image.data(), image.size(), 1), 0);
  EXPECT_EQ(context.word_slot_count, 0u);
  EXPECT_EQ(RecogCheckContext(&context), kRecogNoMemory);
}

TEST(RecogInterfaceTest, LatinImageReadsItsSecondEntryAsOptionalSections) {
  // The second section is no language block, which an image for language 1 would need. For
  // language 4 it must be accepted and filed by its name.
  std::vector<uint8_t> bytes = DataImageBuilder()
                                   .AddSection("ENG", std::vector<uint8_t>(16, 1))
                                   .AddSection("PRE_SYS", std::vector<uint8_t>(8, 2))
                                   .AddSection("WORD", std::vector<uint8_t>(8, 3))
                                   .Build();
  AlignedImage image(bytes);
  Engine engine(921600);
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 4), 0);
  RecogContext* context = engine.context();
  EXPECT_EQ(context->character_model, kNoSection);
  EXPECT_EQ(context->language_block, kNoSection);
  // Bytes 8 and 12 + 8 are the offset fields of the first and second directory entry.
  EXPECT_EQ(context->latin_section, base::LoadLe32(bytes.data() + 8));
  EXPECT_EQ(context->pre_sys_section, base::LoadLe32(bytes.data() + 12 + 8));
  EXPECT_EQ(context->word_slot_count, 1u);
  // Attaching for language 4 selects mode 2, not the mode 1 of the character images.
  EXPECT_EQ(context->mode, 2u);
  EXPECT_EQ(RecogCheckContext(context), 0);
}

TEST(RecogInterfaceTest, SetModeRefusesOutOfRangeAndClearsWorkMemoryOnSameMode) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  RecogContext before = *engine.context();
  // 0 and 5 are the values just outside the modes 1 to 4.
  EXPECT_EQ(RecogSetMode(engine.context(), 0), kRecogBadMode);
  EXPECT_EQ(RecogSetMode(engine.context(), 5), kRecogBadMode);
  EXPECT_EQ(RecogSetMode(nullptr, 1), kRecogNoContext);
  // A refused mode must leave every byte of the context as it was, including the seal.
  EXPECT_EQ(std::memcmp(&before, engine.context(), sizeof(before)), 0);

  // Work memory is filled with a pattern to show that setting the current mode again is not a
  // no-op: the context stays the same, but the whole work area is zeroed.
  std::memset(engine.work(), 0x5A, 204800);
  EXPECT_EQ(RecogSetMode(engine.context(), 1), 0);
  EXPECT_EQ(std::memcmp(&before, engine.context(), sizeof(before)), 0);
  std::vector<uint8_t> zeros(204800, 0);
  EXPECT_EQ(std::memcmp(engine.work(), zeros.data(), zeros.size()), 0);
}

TEST(RecogInterfaceTest, SetRangeDefaultsAndRefusals) {
  Engine engine;
  AlignedImage chinese = ChineseImage(0x1234);
  ASSERT_EQ(engine.Init(), 0);
  // Before an image is attached there is no mode. A plain range is refused for that reason, and 0
  // for a different one.
  EXPECT_EQ(RecogSetRange(engine.context(), 15), kRecogNoModeForRange);
  EXPECT_EQ(RecogSetRange(engine.context(), 0), kRecogBadArgument);  // no model to take a default from
  EXPECT_EQ(RecogSetRange(nullptr, 0), kRecogNoContext);
  ASSERT_EQ(engine.Attach(chinese, 1), 0);
  EXPECT_EQ(RecogSetRange(engine.context(), 0), 0);
  // 0 is replaced by the model's default before it is stored, so the context never shows that 0
  // was passed.
  EXPECT_EQ(engine.context()->range_flags, 0x1234u);
  EXPECT_EQ(RecogCheckContext(engine.context()), 0);

  for (int32_t language : {4, 6}) {
    Engine latin(921600);
    AlignedImage english = EnglishImage();
    ASSERT_EQ(latin.Init(), 0);
    ASSERT_EQ(latin.Attach(english, language), 0);
    // A non-zero range is set first, so the 0 read at the end must come from the second call. A
    // Latin image has no character model, yet 0 is accepted and stored as it is.
    ASSERT_EQ(RecogSetRange(latin.context(), 7), 0);
    EXPECT_EQ(RecogSetRange(latin.context(), 0), 0);
    EXPECT_EQ(latin.context()->range_flags, 0u);
  }
}

TEST(RecogInterfaceTest, CheckContextRefusesBrokenSealsAndSmallMemory) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  EXPECT_EQ(RecogCheckContext(engine.context()), kRecogBadArgument);  // no signature yet
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogCheckContext(engine.context()), 0);
  // Flipping one bit directly, without the setter, leaves the seal out of date. Flipping it back
  // makes the context valid again, so the next refusal is due to the signature alone.
  engine.context()->range_flags ^= 1;
  EXPECT_EQ(RecogCheckContext(engine.context()), kRecogBadArgument);
  engine.context()->range_flags ^= 1;
  engine.context()->signature[0] = 'X';
  EXPECT_EQ(RecogCheckContext(engine.context()), kRecogBadArgument);
  EXPECT_EQ(RecogCheckContext(nullptr), kRecogBadArgument);

  // This engine never saw RecogInit. Recognising and fetching both refuse its context before doing
  // any work.
  Engine zeroed;
  std::vector<int16_t> trace = testing::OneStrokeTrace();
  EXPECT_EQ(RecogRecognize(zeroed.context(), trace.data(), 4), kRecogBadArgument);
  EXPECT_EQ(RecogFetchCandidates(zeroed.context(), 10, nullptr), kRecogBadArgument);

  // Mode 2 on a character image needs 203,776 bytes.
  Engine small(100000);
  ASSERT_EQ(small.Init(), 0);
  ASSERT_EQ(small.Attach(image, 1), 0);
  EXPECT_EQ(RecogCheckContext(small.context()), 0);
  // Setting the mode does not look at the memory size, so it succeeds, and the check that follows
  // reports the shortage.
  ASSERT_EQ(RecogSetMode(small.context(), 2), 0);
  EXPECT_EQ(RecogCheckContext(small.context()), kRecogNoMemory);
}

TEST(RecogInterfaceTest, AttachRenewsTheSealWhenTheModeStaysTheSame) {
  Engine engine(921600);
  AlignedImage english = EnglishImage();
  AlignedImage chinese = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(english, 4), 0);
  ASSERT_EQ(engine.context()->mode, 2u);
  // The mode is 2 before and after, so no mode change can renew the seal. The language goes from 4
  // to 6, which is why the attach has to renew it itself.
  ASSERT_EQ(engine.Attach(chinese, 6), 0);
  EXPECT_EQ(engine.context()->language, 6u);
  EXPECT_EQ(RecogCheckContext(engine.context()), 0);
}

TEST(RecogInterfaceTest, LineModeNeedsTheFullLineMemory) {
  // 204,000 lies between the two limits: enough for the context check, too little for recognising
  // a line.
  Engine engine(204000);
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  ASSERT_EQ(RecogCheckContext(engine.context()), 0);  // 203,776 suffices for the check
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  EXPECT_EQ(RecogRecognize(engine.context(), trace.data(), 7), kRecogNoMemory);
  // A recognition that failed leaves nothing to fetch.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), kRecogNoResult);
  // The missing trace is reported although memory is short as well, so the arguments are checked
  // first.
  EXPECT_EQ(RecogRecognize(engine.context(), nullptr, 7), kRecogBadArgument);
}

TEST(RecogInterfaceTest, FetchChecksItsArguments) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  // The context is valid, but nothing has been recognised yet.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), kRecogNoResult);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
  EXPECT_EQ(RecogFetchCandidates(engine.context(), -1, nullptr), kRecogBadArgument);
  // The sevens show how far the call writes. With room for 0 candidates it must write the end mark
  // and leave the next element alone.
  char16_t list[8] = {7, 7, 7};
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 0, list), 0);
  EXPECT_EQ(list[0], 0);
  EXPECT_EQ(list[1], 7);
}

TEST(RecogInterfaceTest, ModeOneResultCanBeFetchedOnce) {
  Engine engine;
  AlignedImage image = FullStopImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  // The model's single code is allowed for range 1, so the trace gets an answer.
  ASSERT_EQ(RecogSetRange(engine.context(), 1), 0);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
  EXPECT_EQ(engine.context()->result_ready, 1u);
  // The limit of 25 is cut to 10, and each possible candidate counts 4 bytes, one character and
  // its end mark, plus 2 for the end of the list: 42. The size follows the limit, not the one code
  // that was found.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 25, nullptr), 4 * 10 + 2);
  char16_t list[64];
  // The size query already used up the result. In mode 1 a caller therefore cannot ask for the
  // size first and fetch the list afterwards.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, list), kRecogNoResult);
}

TEST(RecogInterfaceTest, ModeOneListCarriesTheRecordsCodes) {
  Engine engine;
  AlignedImage image = FullStopImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetRange(engine.context(), 1), 0);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
  // The record as the character recogniser leaves it: three candidates.
  uint8_t* record = engine.work();
  // The candidate count is a 16-bit number at byte 2, and the codes follow as 32-bit numbers from
  // byte 4.
  base::StoreLe16(record + 2, 3);
  base::StoreLe32(record + 4, 0x10041);
  base::StoreLe32(record + 8, 0x4E2D);
  base::StoreLe32(record + 12, 0x42);
  char16_t list[64];
  std::fill(std::begin(list), std::end(list), char16_t{0x7777});
  // The limit of 2 leaves out the third candidate, 0x42.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 2, list), 2);
  // Codes are cut to 16 bits, so 0x10041 comes out as 'A'. A zero follows each candidate, and one
  // more ends the list.
  EXPECT_EQ(std::u16string(list, 5), (std::u16string{u'A', 0, 0x4E2D, 0, 0}));
  EXPECT_EQ(list[5], 0x7777);
}

TEST(RecogInterfaceTest, SetModeWithTheSameModeClearsTheResult) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
  // The same call that is harmless to the context drops a finished result, so a caller has to
  // fetch before setting the mode again.
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), kRecogNoResult);
}

TEST(RecogInterfaceTest, ChineseOrEnglishOnAChineseImage) {
  Engine engine(921600);
  AlignedImage image = FullStopImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 6), 0);
  ASSERT_EQ(engine.context()->mode, 2u);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  // On a Chinese image modes 2, 3 and 4 all recognise, and 2 bytes is again the size of an empty
  // list.
  for (int32_t mode : {2, 3, 4}) {
    ASSERT_EQ(RecogSetMode(engine.context(), mode), 0);
    EXPECT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
    EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), 2);
  }
  // Range 1 is the one the image's single code allows, and it is set before the switch to mode 1,
  // where that range matters.
  ASSERT_EQ(RecogSetRange(engine.context(), 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 1), 0);
  EXPECT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
}

TEST(RecogInterfaceTest, TraceIsReadOnlyUpToItsPairCount) {
  Engine engine;
  AlignedImage image = ChineseImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 1), 0);
  ASSERT_EQ(RecogSetMode(engine.context(), 2), 0);
  // No end pair: the heap buffer ends right after the last point.
  auto trace = std::make_unique<int16_t[]>(4);
  trace[0] = 1;
  trace[1] = 2;
  trace[2] = 3;
  trace[3] = 4;
  // The pair count alone ends the reading here, so a trace needs no end pair.
  EXPECT_EQ(RecogRecognize(engine.context(), trace.get(), 2), 0);
  EXPECT_EQ(RecogRecognize(engine.context(), trace.get(), -1), kRecogBadArgument);
}

TEST(RecogInterfaceTest, EnglishFetchesTheListStoredInWorkMemory) {
  Engine engine(614400);
  AlignedImage image = EnglishImage();
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(image, 4), 0);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  ASSERT_EQ(RecogRecognize(engine.context(), trace.data(), 7), 0);
  // Nothing has been stored yet, so this is the size of an empty list.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), 2);
  // Stored strings end in 0 and the list ends in 0xFFFF. The 'x' behind that mark must never show
  // up in a result.
  const char16_t stored[] = {u'a', u'b', 0, u'c', 0, 0xFFFF, u'x', 0};
  std::memcpy(engine.work() + 4, stored, sizeof(stored));
  // \"ab\" takes 3 units and \"c\" 2 with their end marks, and one more unit ends the list: 6 + 4
  // + 2 = 12 bytes.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, nullptr), 2 * 3 + 2 * 2 + 2);
  char16_t list[16];
  std::fill(std::begin(list), std::end(list), char16_t{0x7777});
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 10, list), 2);
  // The caller's list ends in a second 0, not in the stored 0xFFFF.
  EXPECT_EQ(std::u16string(list, 6), (std::u16string{u'a', u'b', 0, u'c', 0, 0}));
  // The result can be fetched again here, and the smaller limit shortens the list while keeping
  // its end mark.
  EXPECT_EQ(RecogFetchCandidates(engine.context(), 1, list), 1);
  EXPECT_EQ(std::u16string(list, 4), (std::u16string{u'a', u'b', 0, 0}));
}

TEST(RecogInterfaceTest, FailedAttachLeavesACheckableContext) {
  Engine engine;
  AlignedImage good = ChineseImage();
  AlignedImage bad(recog_image::DataImageBuilder().AddSection("CHS", std::vector<uint8_t>(800, 0)).Build());
  ASSERT_EQ(engine.Init(), 0);
  ASSERT_EQ(engine.Attach(good, 1), 0);
  // The good image is not kept as a fallback: after the refusal nothing is attached.
  EXPECT_EQ(engine.Attach(bad, 1), kRecogBadImage);
  EXPECT_EQ(engine.context()->image, nullptr);
  // The fields were cleared, so the seal had to be renewed with them. The context stays usable for
  // another attach.
  EXPECT_EQ(RecogCheckContext(engine.context()), 0);
}

// Line results as the line recogniser leaves them, fetched as a list.
class LineFetchTest : public ::testing::Test {
 protected:
  // Runs a real recognition so that a result counts as ready; the tests then overwrite its
  // records. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(engine_.Init(), 0);
    ASSERT_EQ(engine_.Attach(image_, 1), 0);
    ASSERT_EQ(RecogSetMode(engine_.context(), 2), 0);
    std::vector<int16_t> trace = testing::TwoStrokeTrace();
    ASSERT_EQ(RecogRecognize(engine_.context(), trace.data(), 7), 0);
  }

  // Writes the records a line recognition would leave in work memory. `lengths` can give a record
  // a length that differs from its text; records beyond the end of `lengths` use the real size.
  void SetResults(const std::vector<std::vector<char16_t>>& texts, const std::vector<uint32_t>& lengths = {}) {
    // The line area begins behind the staging bytes, and the record and count offsets are relative
    // to it.
    uint8_t* line_area = engine_.work() + kStagingBytes;
    for (size_t r = 0; r < texts.size(); ++r) {
      uint8_t* record = line_area + kLineResultsOffset + r * line_result::kSize;
      base::StoreLe32(record + line_result::kLength,
                      r < lengths.size() ? lengths[r] : static_cast<uint32_t>(texts[r].size()));
      // Stops at 32 characters so that a longer text cannot run past the text field of its record.
      for (size_t i = 0; i < texts[r].size() && i < 32; ++i) {
        base::StoreLe16(record + line_result::kText + 2 * i, texts[r][i]);
      }
    }
    // The count is a single byte, written after the records it covers.
    line_area[kLineResultCountOffset] = static_cast<uint8_t>(texts.size());
  }

  // Returns everything the call wrote, end marks included, by filling the list with 0x7777 and
  // cutting at the first element that still holds it. Texts used here must not contain that value.
  std::u16string Fetch(int32_t max, int32_t* answer) {
    char16_t list[400];
    std::fill(std::begin(list), std::end(list), char16_t{0x7777});
    *answer = RecogFetchCandidates(engine_.context(), max, list);
    size_t end = 0;
    while (end < 400 && list[end] != 0x7777) ++end;
    return std::u16string(list, end);
  }

  // The context keeps a raw pointer to the image's bytes, so both are members and live through the
  // whole test.
  Engine engine_;
  AlignedImage image_ = ChineseImage();
};

TEST_F(LineFetchTest, FoldsFullWidthFormsOnly) {
  // 0xFF01 to 0xFF5E move down by 0xFEE0, so 0xFF21 becomes 0x41. 0xFF00 and 0xFF5F lie just
  // outside that range and stay. The pound and yen signs have their own mapping, to 0xA3 and 0xA5,
  // while 0xFFE3 and 0x3002 are left alone.
  SetResults({{0xFF21, 0xFFE5, 0xFFE3, 0x3002, 0xFFE1, 0xFF5F, 0xFF00, 0xFF01, 0xFF5E}});
  int32_t answer = 0;
  std::u16string list = Fetch(10, &answer);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(list, (std::u16string{0x41, 0xA5, 0xFFE3, 0x3002, 0xA3, 0xFF5F, 0xFF00, 0x21, 0x7E, 0, 0}));
}

TEST_F(LineFetchTest, CountsSizesAndCapsAtTen) {
  std::vector<std::vector<char16_t>> texts;
  // Record r holds r + 1 copies of one letter, so each record has its own length and content.
  for (int r = 0; r < 10; ++r) texts.push_back(std::vector<char16_t>(r + 1, static_cast<char16_t>('a' + r)));
  SetResults(texts);
  // The first three records take 2, 3 and 4 units with their end marks, 18 bytes, and the answer
  // adds 4. That is 22, while the list as written takes 20.
  EXPECT_EQ(RecogFetchCandidates(engine_.context(), 3, nullptr), 2 * (2 + 3 + 4) + 2 + 2);
  int32_t answer = 0;
  EXPECT_EQ(Fetch(2, &answer), (std::u16string{u'a', 0, u'b', u'b', 0, 0}));
  EXPECT_EQ(answer, 2);
  std::u16string all = Fetch(25, &answer);
  EXPECT_EQ(answer, 10);
  // Ten end marks, 1 + 2 + ... + 10 = 55 characters and the final mark make 66 units.
  EXPECT_EQ(all.size(), 10u * 1 + 55 + 1);
}

TEST_F(LineFetchTest, ARecordOfBadLengthEndsTheList) {
  // 33 is one more than a record can hold. The list stops there, so the valid third record is not
  // reported either.
  SetResults({{u'x'}, {u'y'}, {u'z'}}, {1, 33, 1});
  int32_t answer = 0;
  EXPECT_EQ(Fetch(10, &answer), (std::u16string{u'x', 0, 0}));
  EXPECT_EQ(answer, 1);
  // Length 0 counts as bad too. As it is the first record, just the end mark is written and the
  // answer is 0.
  SetResults({{u'x'}}, {0});
  EXPECT_EQ(Fetch(10, &answer), (std::u16string{0}));
  EXPECT_EQ(answer, 0);
}

}  // namespace
}  // namespace qz::recog
