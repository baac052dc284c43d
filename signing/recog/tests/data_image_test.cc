// Section lists, the model header and code table, and the attach-time
// validator against truncated and hostile images.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/byte_io.h"
#include "signing/recog/character_model.h"
#include "signing/recog/data_image_validator.h"
#include "signing/recog/recog.h"
#include "signing/recog/section_list.h"
#include "signing/recog/tests/engine_fixture.h"
#include "signing/recog/tests/support/guarded_image.h"
#include "signing/recog/tests/support/image_exerciser.h"
#include "testing/mutator.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog {
namespace {

using namespace model_field;
using recog_image::AlignedImage;
using recog_image::ChunkBlockBuilder;
using recog_image::CodeEntry;
using recog_image::DataImageBuilder;
using recog_image::ModelBuilder;
using testing::Engine;
using testing::GuardedImage;

// Runs the validator alone, without an engine, on an aligned copy, because a byte vector by itself
// promises no alignment for words.
bool Accepts(const std::vector<uint8_t>& bytes) {
  AlignedImage image(bytes);
  return ValidateDataImage(image.data(), static_cast<uint32_t>(image.size()));
}

TEST(CodeTableTest, LookupsFollowTableOrderAndVariants) {
  constexpr uint32_t kAny = 0xFFFFFFFF;
  // Each entry is a code, its class mask and its variant. 0x41, 0x6F22 and 0x42 stand in the table
  // twice on purpose, with different masks, so that the order of entries and the pairing of mask
  // and variant show in the results.
  std::vector<uint8_t> bytes = ModelBuilder::Minimal()
                                   .SetCodeTable({{0x41, 0x1, 0},
                                                  {0x6F22, 0x2, 5},
                                                  {0x41, 0x4, 1},
                                                  {0x6F22, 0x8, kAny},
                                                  {0x63, 0x10, kAny},
                                                  {0x43, 0x20, 3},
                                                  {0x42, 0x40, kAny},
                                                  {0x42, 0x80, kAny}})
                                   .Build();
  AlignedImage image(bytes);
  CharacterModel model(image.data());
  uint32_t masks[4], variants[4];
  // Both entries come back in table order, although an entry of another code lies between them.
  ASSERT_EQ(model.CodesOfCharacter(kTraditionalHan, masks, variants, 4), 2);
  EXPECT_EQ(masks[0], 0x2u);
  EXPECT_EQ(variants[0], 5u);
  EXPECT_EQ(masks[1], 0x8u);
  // Two entries exist but the arrays are said to hold one, so the count is capped and the second
  // is not written.
  EXPECT_EQ(model.CodesOfCharacter(0x41, masks, variants, 1), 1);
  EXPECT_EQ(model.CodesOfCharacter(kSimplifiedHan, masks, variants, 4), 0);

  // Neither output starts at 0, so the zeros expected for the unknown code 0x99 must have been
  // written by the failing call.
  uint32_t mask = 9, variant = 9;
  EXPECT_TRUE(model.FirstEntryOfCode(0x41, &mask, &variant));
  EXPECT_EQ(mask, 0x1u);
  EXPECT_EQ(variant, 0u);
  EXPECT_FALSE(model.FirstEntryOfCode(0x99, &mask, &variant));
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(variant, 0u);

  // Granted by the second entry of 0x41, which has both variant 1 and mask 4: the first entry does
  // not decide alone.
  EXPECT_TRUE(model.CodeAllowed(0x41, 1, 0x4));
  EXPECT_FALSE(model.CodeAllowed(0x41, 1, 0x1));  // the entry with mask 1 has variant 0
  // Neither entry has variant 2, and a full mask does not make up for that.
  EXPECT_FALSE(model.CodeAllowed(0x41, 2, 0xFF));
  // Every entry of 0x42 has any variant: allowed for any variant with a shared bit.
  EXPECT_TRUE(model.CodeAllowed(0x42, 12345, 0x80));
  EXPECT_FALSE(model.CodeAllowed(0x42, 12345, 0x01));

  // The class mask must share a bit whatever the variants say.
  EXPECT_TRUE(model.FirstEntryMatches(0x63, 0x10, 7));  // its variant is "any"
  EXPECT_FALSE(model.FirstEntryMatches(0x63, 0, 7));
  EXPECT_TRUE(model.FirstEntryMatches(0x43, 0x20, 3));
  EXPECT_FALSE(model.FirstEntryMatches(0x43, 0x20, 4));
  EXPECT_FALSE(model.FirstEntryMatches(0x43, 0x01, 3));
  // "Any" works from the caller's side too: it matches the entry's variant 3, but the mask still
  // has to share a bit, as the next line shows.
  EXPECT_TRUE(model.FirstEntryMatches(0x43, 0x20, kAny));
  EXPECT_FALSE(model.FirstEntryMatches(0x43, 0x01, kAny));
  EXPECT_FALSE(model.FirstEntryMatches(0xFF26, 0xFFFFFFFF, kAny));  // no entry
}

TEST(SectionListTest, NamesCompareAsWholeStrings) {
  // The name ends at its zero; the bytes behind it in the 8-byte field must not count.
  const uint8_t chs[8] = {'C', 'H', 'S', 0, 'x', 'x', 'x', 'x'};
  // Starts with the wanted name but goes on, so a comparison of the first three bytes alone would
  // wrongly accept it.
  const uint8_t chsx[8] = {'C', 'H', 'S', 'X', 0, 0, 0, 0};
  const uint8_t pre_sys[8] = {'P', 'R', 'E', '_', 'S', 'Y', 'S', 0};
  // Fills all 8 bytes without a zero. The first seven equal the wanted name, so the eighth must be
  // compared as well, and the comparison must end there.
  const uint8_t unterminated[8] = {'P', 'R', 'E', '_', 'S', 'Y', 'S', 'X'};
  EXPECT_TRUE(SectionNameIs(chs, "CHS"));
  EXPECT_FALSE(SectionNameIs(chsx, "CHS"));
  EXPECT_TRUE(SectionNameIs(pre_sys, "PRE_SYS"));
  EXPECT_FALSE(SectionNameIs(unterminated, "PRE_SYS"));
}

TEST(SectionListTest, LocatesEverySectionInOrder) {
  std::vector<uint8_t> bytes =
      DataImageBuilder::Chinese().AddSection("PRE_SYS", {1, 1, 1, 1}).AddSection("WORD", {2, 2, 2, 2}).Build();
  AlignedImage image(bytes);
  SectionOffsets sections;
  ASSERT_EQ(LocateSections(image.data(), static_cast<uint32_t>(image.size()), &sections), 0);
  // An entry has 12 bytes, an 8-byte name and a 32-bit offset, so the offset of entry i lies at 12
  // * i + 8: bytes 8, 20, 32 and 44 for the four sections.
  EXPECT_EQ(sections.character_model, base::LoadLe32(bytes.data() + 8));
  EXPECT_EQ(sections.language_block, base::LoadLe32(bytes.data() + 20));
  EXPECT_EQ(sections.pre_sys_section, base::LoadLe32(bytes.data() + 32));
  EXPECT_EQ(sections.word_section, base::LoadLe32(bytes.data() + 44));
  // A section that is not in the list gets the marker value instead of an offset that might be
  // followed.
  EXPECT_EQ(sections.latin_section, kNoSection);
}

TEST(SectionListTest, WordBeforePreSysIsNotTakenAsPreSys) {
  std::vector<uint8_t> bytes =
      DataImageBuilder::Chinese().AddSection("WORD", {2, 2, 2, 2}).AddSection("PRE_SYS", {1}).Build();
  AlignedImage image(bytes);
  SectionOffsets sections;
  ASSERT_EQ(LocateSections(image.data(), static_cast<uint32_t>(image.size()), &sections), 0);
  // The position counts as well as the name: PRE_SYS behind WORD is left out, while WORD itself is
  // found in third place.
  EXPECT_EQ(sections.pre_sys_section, kNoSection);
  EXPECT_NE(sections.word_section, kNoSection);
}

TEST(DataImageValidatorTest, AcceptsBuiltImages) {
  EXPECT_TRUE(Accepts(DataImageBuilder::Chinese().Build()));
  EXPECT_TRUE(Accepts(DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build()));
  // An ENG image stands alone: it needs neither a character model nor a chunk block.
  EXPECT_TRUE(Accepts(DataImageBuilder().AddSection("ENG", std::vector<uint8_t>(12, 0)).Build()));
  // The block holds a chunk with 48 bytes of parameters, exactly the twelve words required, and
  // one with no data at all; both must pass.
  std::vector<uint8_t> chunks = ChunkBlockBuilder()
                                    .AddChunk("mls", 0, std::vector<uint8_t>(40, 1))
                                    .AddChunk("dpf", 0x15, std::vector<uint8_t>(48, 2))
                                    .AddChunk("tmn", 0, {})
                                    .Build();
  EXPECT_TRUE(
      Accepts(DataImageBuilder().AddSection("CHS", ModelBuilder::Minimal().Build()).AddSection("SLM", chunks).Build()));
}

// Every prefix of a valid image cuts its last section and is refused.
TEST(DataImageValidatorTest, RefusesEveryTruncation) {
  std::vector<uint8_t> bytes = DataImageBuilder::Chinese().Build();
  // Starts at the empty image and stops one byte short of the full one, which has to be accepted.
  for (size_t size = 0; size < bytes.size(); ++size) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + size);
    ASSERT_FALSE(Accepts(prefix)) << size;
  }
}

// Holds a function rather than finished bytes, so each image is built when its turn comes; the
// name appears in the failure message.
struct HostileCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

// Starts from the minimal model, which is accepted, and applies one change, so that a refusal can
// be traced to that change.
std::vector<uint8_t> ChineseWith(const std::function<void(ModelBuilder&)>& change) {
  ModelBuilder model = ModelBuilder::Minimal();
  change(model);
  return DataImageBuilder::Chinese(model).Build();
}

// Keeps the model valid and replaces only the chunk block, for cases that concern the walk through
// the chunks.
std::vector<uint8_t> ChineseWithBlock(const std::vector<uint8_t>& block) {
  return DataImageBuilder().AddSection("CHS", ModelBuilder::Minimal().Build()).AddSection("SLM", block).Build();
}

// Works on a copy and writes four bytes at `at`, so `at` + 4 must not exceed the size. The cases
// use bytes 8, 20 and 32, the offset fields of the first three section entries.
std::vector<uint8_t> Patched32(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
  base::StoreLe32(bytes.data() + at, value);
  return bytes;
}

// Writes a group list as separate columns of 32-bit values: column c becomes a table whose offset
// is stored in the field at `list_field` + 4 * c. Six columns from field f thus use the fields f
// to f + 20.
ModelBuilder& WithGroups(ModelBuilder& model, uint32_t list_field, uint32_t count_field,
                         const std::vector<std::vector<uint32_t>>& columns) {
  for (size_t c = 0; c < columns.size(); ++c) {
    std::vector<uint8_t> bytes(columns[c].size() * 4);
    for (size_t i = 0; i < columns[c].size(); ++i) base::StoreLe32(&bytes[4 * i], columns[c][i]);
    model.AddTable(static_cast<uint32_t>(list_field + 4 * c), bytes);
  }
  // The group count is taken from the first column alone, so there must be at least one column and
  // all must have the same length.
  model.SetI16(count_field, static_cast<int16_t>(columns[0].size()));
  return model;
}

TEST(DataImageValidatorTest, RefusesHostileImages) {
  const std::vector<HostileCase> cases = {
      {"no sections", [] { return std::vector<uint8_t>(8, 0); }},
      {"unknown first section",
       [] {
         return DataImageBuilder().AddSection("XYZ", {1, 2, 3, 4}).Build();
       }},
      {"entry past the list outside",
       [] {
         return DataImageBuilder().AddSection("ENG", {1, 2, 3, 4}).OmitTrailingEntry().Build();
       }},
      {"model offset outside", [] { return Patched32(DataImageBuilder::Chinese().Build(), 8, 1u << 30); }},
      {"model offset zero", [] { return Patched32(DataImageBuilder::Chinese().Build(), 8, 0); }},
      {"block offset outside", [] { return Patched32(DataImageBuilder::Chinese().Build(), 20, 0xFFFFFFF0u); }},
      {"word offset outside",
       [] {
         auto bytes = DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build();
         // The image's size is the smallest offset that lies outside, one past the last byte, so a
         // check that allowed equality would fail here.
         return Patched32(bytes, 32, static_cast<uint32_t>(bytes.size()));
       }},
      {"header cut",
       [] {
         return DataImageBuilder()
             .AddSection("CHS", std::vector<uint8_t>(745, 0))
             .AddSection("SLM", ChunkBlockBuilder().Build())
             .OmitTrailingEntry()
             .Build();
       }},
      {"HMM block outside",
       [] {
         // The flags are cleared first because the HMM offsets matter only when the rescoring is
         // on; the offset of 1 << 30 is then far beyond the image.
         return ChineseWith([](ModelBuilder& m) {
           m.SetU8(kVerifierFlags, 0);
           m.SetU32(kHmmBlock, 1u << 30);
         });
       }},
      {"HMM exclusions outside",
       [] {
         return ChineseWith([](ModelBuilder& m) {
           m.SetU8(kVerifierFlags, 0);
           m.SetU32(kHmmExclusions, 1u << 30);
         });
       }},
      {"feature type 8", [] { return ChineseWith([](ModelBuilder& m) { m.SetU8(kFeatureType, 8); }); }},
      {"raw length not the type's size",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kRawFeatureLength, 1024); }); }},
      {"negative code count", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kCodeCount, -1); }); }},
      {"code count past its columns", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kCodeCount, 30000); }); }},
      {"code column outside", [] { return ChineseWith([](ModelBuilder& m) { m.SetU32(kVariantColumn, 1u << 31); }); }},
      {"no projected dimensions",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kProjectedDimensions, 0); }); }},
      {"projection weights outside",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetU8(kTransformFlags, 0x10); }); }},
      {"weight codes without their table",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetU8(kWeightCodes, 1); }); }},
      {"stored squares missing",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetU8(kStoredSquares, 2).SetU32(kSquareTable, 1u << 30); }); }},
      {"stages not increasing", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kStageBoundaries + 2, 4); }); }},
      {"last stage past the dimensions",
       [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kStageBoundaries + 6, 17); }); }},
      {"block size zero", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kPruneSchedule + 8 * 2 + 6, 0); }); }},
      {"negative keep count", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kPruneSchedule + 8, -1); }); }},
      {"no template columns", [] { return ChineseWith([](ModelBuilder& m) { m.SetU32(kColumnCount, 0); }); }},
      {"template data short", [] { return ChineseWith([](ModelBuilder& m) { m.SetU32(kColumnCount, 1000000); }); }},
      {"column map entry past the columns",
       [] {
         return ChineseWith([](ModelBuilder& m) {
           // A mapped count of 1 brings the map into use. Its only entry is the 16-bit value 1,
           // while a model of one column has only column 0.
           m.SetU32(kMappedTemplateCount, 1).AddTable(kColumnMap, {1, 0}).AddTable(kTemplateCodes, {0, 0});
         });
       }},
      {"column map outside",
       [] {
         return ChineseWith([](ModelBuilder& m) { m.SetU32(kMappedTemplateCount, 1).SetU32(kColumnMap, 1u << 30); });
       }},
      {"group past the templates",
       [] {
         // The last column is what is wrong: with 2 there, the group reaches past the model's
         // templates.
         return ChineseWith([](ModelBuilder& m) { WithGroups(m, kGroupListA, kGroupCountA, {{1}, {0}, {0}, {2}}); });
       }},
      {"group list outside", [] { return ChineseWith([](ModelBuilder& m) { m.SetI16(kGroupCountB, 30000); }); }},
      {"clusters without tables",
       [] {
         return ChineseWith([](ModelBuilder& m) {
           // The two further columns refer the group to clusters, so the cluster tables are
           // needed, and the centroids lie outside the image.
           WithGroups(m, kGroupListC, kGroupCountC, {{1}, {0}, {0}, {3}, {0}, {1}});
           m.SetU32(kClusterCentroids, 1u << 30);
         });
       }},
      {"cluster past the templates",
       [] {
         return ChineseWith([](ModelBuilder& m) {
           // The group itself stays within the templates, so the refusal has to come from the
           // cluster it points to.
           WithGroups(m, kGroupListD, kGroupCountD, {{1}, {0}, {0}, {1}, {0}, {1}});
           // The cluster starts at template 0 and claims two templates. Looking only at the first
           // template of a cluster would let this pass.
           m.AddTable(kClusterFirstTemplate, {0, 0, 0, 0})
               .AddTable(kClusterTemplateCount, {2})
               .AddTable(kClusterCentroids, std::vector<uint8_t>(16, 0));
         });
       }},
      {"nibble tables missing", [] { return ChineseWith([](ModelBuilder& m) { m.SetU8(kTransformFlags, 4); }); }},
      {"no subvectors",
       [] {
         // The metric table begins with a 32-bit count of subvectors, which is 0 here.
         return ChineseWith([](ModelBuilder& m) { m.SetU8(kTransformFlags, 8).AddTable(kMetricTable, {0, 0, 0, 0}); });
       }},
      {"subvector of 257 codewords",
       [] {
         return ChineseWith([](ModelBuilder& m) {
           // One subvector, whose last two bytes 0x01 0x01 make 0x0101 = 257 codewords, one more
           // than a single byte can number.
           m.SetU8(kTransformFlags, 8).AddTable(kMetricTable, {1, 0, 0, 0, 16, 0x01, 0x01});
         });
       }},
      {"chunk past the block",
       [] {
         ChunkBlockBuilder block;
         block.AddChunk("mse", 0, {1, 2, 3, 4});
         auto bytes = block.Build();
         // Close to the top of the signed 32-bit range: adding 16 or more to it no longer fits, so
         // the length has to be compared with the space that is left, not added to a position
         // first.
         base::StoreLe32(bytes.data() + 20, 0x7FFFFFF0);
         return ChineseWithBlock(bytes);
       }},
      {"chunk walk without end marker",
       [] { return ChineseWithBlock(ChunkBlockBuilder().AddChunk("mls", 0, {1}).OmitEndMarker().Build()); }},
      {"line-search parameters of fewer than 12 words",
       [] { return ChineseWithBlock(ChunkBlockBuilder().AddChunk("dpf", 0, std::vector<uint8_t>(47, 1)).Build()); }},
      {"modes 3 and 4 parameters of fewer than 12 words",
       [] {
         return ChineseWithBlock(ChunkBlockBuilder().AddChunk("dpf", 0x15, {1, 2, 3}).Build());
       }},
      {"block shorter than its magic",
       [] {
         auto bytes = DataImageBuilder::Chinese().Build();
         // Moves the block's offset to two bytes before the end. The offset itself lies inside the
         // image, but too little follows it to compare the magic.
         return Patched32(bytes, 20, static_cast<uint32_t>(bytes.size() - 2));
       }},
  };
  for (const HostileCase& c : cases) {
    std::vector<uint8_t> bytes = c.make();
    // Checked twice, by the validator alone and then through the engine's attach call, which must
    // refuse the same images.
    EXPECT_FALSE(Accepts(bytes)) << c.name;
    AlignedImage image(bytes);
    Engine engine;
    ASSERT_EQ(engine.Init(), 0);
    // An image that starts with E is attached as language 4 and any other as language 1, so an ENG
    // image is refused for its contents and not for the language. The size test comes first
    // because an image may be too short to have a name.
    int32_t language = bytes.size() >= 3 && bytes[0] == 'E' ? 4 : 1;
    EXPECT_EQ(engine.Attach(image, language), kRecogBadImage) << c.name;
    // A refused image must not stay in the context, where later calls would use it.
    EXPECT_EQ(engine.context()->image, nullptr) << c.name;
  }
}

TEST(DataImageValidatorTest, WalkStopsAtAnUnknownTagOrWithoutMagic) {
  // The chunk list has no end marker here either, yet the unknown tag ends the walk before the
  // marker is missed. With the known tag "mls" the same omission is refused.
  EXPECT_TRUE(Accepts(ChineseWithBlock(ChunkBlockBuilder().AddChunk("zzz", 0, {1}).OmitEndMarker().Build())));
  // Four bytes that are not the magic: the block is accepted as it is and no chunk is looked for
  // in it.
  EXPECT_TRUE(Accepts(ChineseWithBlock({'n', 'o', 'p', 'e'})));
}

TEST(DataImageValidatorTest, SeededMutationsAreRefusedOrUsableWithoutFaults) {
  const std::vector<std::vector<uint8_t>> samples = {
      DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build(), testing::SampleClassifierImage()};
  // Shows that the classifier sample is usable before it is mutated; a broken sample would turn
  // half of the loop into plain refusals.
  ASSERT_EQ(testing::ExerciseImage(AlignedImage(samples[1]).data(), samples[1].size()), 1);
  qz::testing::Mutator mutator(1234);
  int accepted = 0;
  for (int i = 0; i < 2000; ++i) {
    const std::vector<uint8_t>& sample = samples[i % 2];
    // Every tenth image is 2048 random bytes, 200 of the 2000. Multiples of ten are even, so these
    // replace turns of the first sample only: it is mutated 800 times and the classifier sample
    // 1000 times.
    std::vector<uint8_t> bytes = i % 10 == 0 ? mutator.RandomBytes(2048) : mutator.Mutate(sample);
    AlignedImage image(bytes);
    if (testing::ExerciseImage(image.data(), image.size()) != 0) ++accepted;
  }
  // Guards against a loop that passes because every image was refused and none was used.
  EXPECT_GT(accepted, 0);
}

// The image lies read-only right before an inaccessible page: a write to it
// or a read past its end would fault.
TEST(DataImageGuardTest, EngineNeverWritesTheImageNorReadsPastIt) {
  std::vector<uint8_t> bytes = DataImageBuilder::Chinese(ModelBuilder::Minimal().SetCodeTable({{0x41, 1, 0}}))
                                   .AddSection("WORD", {1, 2, 3, 4})
                                   .Build();
  GuardedImage image(bytes);
  Engine engine;
  ASSERT_EQ(engine.Init(), 0);
  // The attach call with a size is used directly, because the image has to stay in its guarded
  // place.
  ASSERT_EQ(RecogAttachDataSized(engine.context(), image.data(), image.size(), 1), 0);
  // Range 0 shares no bit with any class mask, so the code table's one entry cannot be allowed.
  ASSERT_EQ(RecogSetRange(engine.context(), 0), 0);
  std::vector<int16_t> trace = testing::TwoStrokeTrace();
  char16_t list[400];
  for (int32_t mode : {1, 2, 3, 4}) {
    // The mode is changed on the same engine with the image still attached, so one context goes
    // through all four modes in turn.
    ASSERT_EQ(RecogSetMode(engine.context(), mode), 0);
    // Mode 1: the model has no template for the trace and "." is not allowed.
    EXPECT_EQ(RecogRecognize(engine.context(), trace.data(), 7), mode == 1 ? 0x7FFFFFFF : kRecogNoMemory);
    // Called after failed recognitions as well, and its result is not checked: the point is that
    // it neither writes to the image nor reads past it.
    RecogFetchCandidates(engine.context(), 10, list);
  }
}

TEST(DataImageGuardTest, ClassifierReadsStayInsideTheImage) {
  GuardedImage image(testing::SampleClassifierImage());
  // Runs the classifier on the image while its last byte borders on the inaccessible page; the
  // result 1 shows that the image was accepted and used, not refused.
  EXPECT_EQ(testing::ExerciseImage(image.data(), image.size()), 1);
}

TEST(DataImageGuardTest, TruncatedImagesAreRefusedWithoutReadingPastThem) {
  std::vector<uint8_t> bytes = DataImageBuilder::Chinese().AddSection("WORD", {1, 2, 3, 4}).Build();
  // Steps of 4 keep the start of each copy aligned although its end is fixed at the page boundary.
  // The truncation test above covers the sizes in between, without the guard page.
  for (size_t size = 0; size < bytes.size(); size += 4) {
    // Each prefix gets its own guarded copy, so reading a header or list entry that was cut off
    // faults instead of finding the rest of the full image.
    GuardedImage image(std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
    // An empty image has nothing to attach, so the engine is first tried with four bytes.
    if (size == 0) continue;
    Engine engine;
    ASSERT_EQ(engine.Init(), 0);
    // The call has to notice from the size alone that the image is cut, and answer with the same
    // code as for other bad images.
    EXPECT_EQ(RecogAttachDataSized(engine.context(), image.data(), image.size(), 1), kRecogBadImage) << size;
  }
}

}  // namespace
}  // namespace qz::recog
