/*
 * Checks the packed feature block in both directions, mostly by packing a Sample record, editing
 * bytes and parsing the result. A block is a 7-byte header (flags, density, a 3-byte origin, a
 * 2-byte minutia count), then 4 or 5 bytes for each minutia. Flag 1 adds the fifth byte, flag 2 a
 * section of singular points and flag 4 an orientation field, in that order. Parsing ends in
 * kParsed, kCutShort with the whole entries read so far, or kRefused with the counts at zero. At
 * most 468 bytes of a block are written or read.
 */
#include "fpscan/algo/features.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fpscan/algo/tests/test_templates.h"
#include "testing/mutator.h"

namespace qz::fpalgo {
namespace {

// Builds a record whose values differ from entry to entry, so a swapped or shifted field shows up.
// The extras stay below 255 because 255 stands for no extra when packed, and the first singular
// point, at x 5, lies left of the first minutia at 10.
ParsedFeatures Sample(int32_t minutiae, int32_t singulars, bool extras) {
  ParsedFeatures f;
  f.density = 77;
  for (int32_t i = 0; i < minutiae; ++i) {
    f.minutiaX[i] = 10 + 7 * i;
    f.minutiaY[i] = 300 - 3 * i;
    f.minutiaDirection[i] = (i * 37) % 240;
    f.minutiaType[i] = i % 2;
    f.minutiaExtra[i] = extras ? (i * 11) % 255 : -1;
  }
  f.minutiaCount = minutiae;
  const int32_t kinds[] = {1, 2, -1, 0, 5};
  for (int32_t i = 0; i < singulars; ++i) {
    f.singularX[i] = 5 + 40 * i;
    f.singularY[i] = 100 + i;
    f.singularDirection[i] = 200 + i;
    f.singularKind[i] = kinds[i % 5];
  }
  f.singularCount = singulars;
  return f;
}

void ExpectSameMinutiae(const ParsedFeatures& a, const ParsedFeatures& b) {
  ASSERT_EQ(a.minutiaCount, b.minutiaCount);
  for (int32_t i = 0; i < a.minutiaCount; ++i) {
    EXPECT_EQ(a.minutiaX[i], b.minutiaX[i]) << i;
    EXPECT_EQ(a.minutiaY[i], b.minutiaY[i]) << i;
    EXPECT_EQ(a.minutiaDirection[i], b.minutiaDirection[i]) << i;
    EXPECT_EQ(a.minutiaType[i], b.minutiaType[i]) << i;
    EXPECT_EQ(a.minutiaExtra[i], b.minutiaExtra[i]) << i;
  }
}

TEST(PackFeaturesTest, RoundTripsMinutiaeAndSingularPoints) {
  const ParsedFeatures original = Sample(40, 4, true);
  const std::vector<uint8_t> packed = Pack(original);
  // A singular section is one count byte and 4 bytes for each point, so the total here is 7 + 200
  // + 1 + 16 = 224.
  EXPECT_EQ(packed.size(), 7u + 40 * 5 + 1 + 4 * 4);
  EXPECT_EQ(packed[0], 3);
  EXPECT_EQ(packed[1], 77);
  ParsedFeatures parsed;
  ASSERT_EQ(ParseFeatures(packed, parsed), ParseResult::kParsed);
  EXPECT_EQ(parsed.density, 77);
  ExpectSameMinutiae(original, parsed);
  ASSERT_EQ(parsed.singularCount, 4);
  const int32_t kinds[] = {1, 2, -1, 0};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(parsed.singularX[i], original.singularX[i]);
    EXPECT_EQ(parsed.singularY[i], original.singularY[i]);
    EXPECT_EQ(parsed.singularDirection[i], original.singularDirection[i]);
    EXPECT_EQ(parsed.singularKind[i], kinds[i]);
  }
  EXPECT_EQ(parsed.fieldCols, 0);
}

TEST(PackFeaturesTest, OriginComesFromTheSmallestCoordinatesIncludingSingularPoints) {
  ParsedFeatures f = Sample(3, 1, true);
  f.minutiaX[0] = 10, f.minutiaX[1] = 300, f.minutiaX[2] = 150;
  f.minutiaY[0] = -40, f.minutiaY[1] = 20, f.minutiaY[2] = 0;
  const std::vector<uint8_t> packed = Pack(f);
  // The origin is 24 bits, low byte first: x + 2048 in the upper 12 bits and y + 2048 in the lower
  // 12. For (5, -40) that is 2053 and 2008, or 0x8057D8, stored as D8 57 80. The offset lets
  // negative coordinates be stored.
  const uint32_t origin = packed[2] | packed[3] << 8 | packed[4] << 16;
  EXPECT_EQ(static_cast<int32_t>(origin >> 12) - 2048, 5);
  EXPECT_EQ(static_cast<int32_t>(origin & 0xFFF) - 2048, -40);
  ParsedFeatures parsed;
  ASSERT_EQ(ParseFeatures(packed, parsed), ParseResult::kParsed);
  ExpectSameMinutiae(f, parsed);
  EXPECT_EQ(parsed.singularX[0], 5);
}

TEST(PackFeaturesTest, MinutiaeWithoutExtrasGainAnExtraByteOf255) {
  ParsedFeatures f = Sample(5, 0, false);  // -1 everywhere, as parsed from a block without extras
  std::vector<uint8_t> packed = Pack(f);
  EXPECT_EQ(packed[0], 1);
  ASSERT_EQ(packed.size(), 7u + 5 * 5);
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(packed[7 + 5 * i + 4], 255) << i;
  EXPECT_EQ(Parse(packed)->minutiaExtra[4], -1);

  // An extra of 255 and one of -1 would be written as the same byte, but they steer the packer
  // differently: with 255 everywhere the flag is cleared and each minutia takes 4 bytes, while -1
  // keeps the fifth.
  for (int32_t i = 0; i < 5; ++i) f.minutiaExtra[i] = 255;
  packed = Pack(f);
  EXPECT_EQ(packed[0], 0);
  EXPECT_EQ(packed.size(), 7u + 5 * 4);
}

TEST(PackFeaturesTest, WritesAtMostNinetyMinutiaeAndSkipsThoseOutsideTheWindow) {
  ParsedFeatures f = Sample(100, 0, true);
  f.minutiaX[3] = 10 + 2048;  // 2048 right of the origin: outside the 11-bit window
  const std::vector<uint8_t> packed = Pack(f);
  // The stored count is the number written. Minutia 3 is skipped without using up one of the 90
  // places, so the block ends with minutia 90 rather than 89.
  EXPECT_EQ(packed[5] | packed[6] << 8, 90);
  ParsedFeatures parsed;
  ASSERT_EQ(ParseFeatures(packed, parsed), ParseResult::kParsed);
  EXPECT_EQ(parsed.minutiaX[2], f.minutiaX[2]);
  EXPECT_EQ(parsed.minutiaX[3], f.minutiaX[4]);
  EXPECT_EQ(parsed.minutiaX[89], f.minutiaX[90]);
}

TEST(PackFeaturesTest, NeverWritesMoreThanARecordHoldsAndDropsWholeSingularPoints) {
  const ParsedFeatures f = Sample(95, 5, true);
  std::vector<uint8_t> out(512, 0xEE);
  const AlgoContext context;
  const int32_t length = PackFeatures(f, out, context);
  EXPECT_LE(length, 468);
  // The buffer is longer than a record, so a write past byte 467 would destroy this filler.
  EXPECT_EQ(out[468], 0xEE);
  // 7 + 90 * 5 = 457 bytes of minutiae, then the count and two whole points.
  EXPECT_EQ(length, 457 + 1 + 2 * 4);
  ParsedFeatures parsed;
  ASSERT_EQ(ParseFeatures(std::span(out).first(length), parsed), ParseResult::kParsed);
  EXPECT_EQ(parsed.minutiaCount, 90);
  EXPECT_EQ(parsed.singularCount, 2);
  EXPECT_EQ(parsed.singularX[1], f.singularX[1]);

  // Six bytes cannot hold the header, so nothing is written and the length is 0.
  std::vector<uint8_t> tiny(6, 0xEE);
  EXPECT_EQ(PackFeatures(f, tiny, context), 0);
  EXPECT_EQ(tiny[0], 0xEE);
}

TEST(PackFeaturesTest, HonoursTheProfileSwitches) {
  AlgoContext context;
  context.packExtraByte = 0;
  context.packSingularPoints = 0;
  const ParsedFeatures f = Sample(3, 2, true);
  std::vector<uint8_t> out(468);
  // With both switches off the flags are 0, a minutia takes 4 bytes and even the count byte of the
  // singular section is left out.
  EXPECT_EQ(PackFeatures(f, out, context), 7 + 3 * 4);
  EXPECT_EQ(out[0], 0);
}

// Orientation-field codes: each row of the table is a code after the 2-byte
// size, and the cells of the first row(s) it gives.
struct FieldCase {
  const char* name;
  int32_t cols, rows;
  std::vector<uint8_t> code;
  std::vector<std::vector<uint8_t>> cells;
};

TEST(DecodeOrientationFieldTest, DecodesEveryCodeKind) {
  constexpr uint8_t B = kFieldBackground;
  // Bytes below 120 are a cell's code and 126 is background. 0x80 plus n repeats the last cell n +
  // 1 times. 0xA0 plus n announces n + 1 bytes of two steps each, high nibble first, a step being
  // the nibble less 8: after 10, the byte 0xAA gives 12 and 14. Steps wrap at 120, so 119 and +1
  // give 0. When a run passes the row's end the surplus is dropped but its bytes are still
  // consumed, so the next row starts at the right byte.
  const FieldCase cases[] = {
      {"delta run then repeat", 9, 1, {10, 0xA2, 0xAA, 0xAA, 0xAA, 0x81}, {{10, 12, 14, 16, 18, 20, 22, 22, 22}}},
      {"steps wrap modulo 120", 3, 1, {119, 0xA0, 0x97}, {{119, 0, 119}}},
      {"extreme nibbles", 3, 1, {50, 0xA0, 0x0F}, {{50, 42, 49}}},
      {"background and undefined bytes", 3, 1, {126, 127, 5}, {{B, 127, 5}}},
      {"repeat at row start is background", 3, 1, {0x82}, {{B, B, B}}},
      {"0xC0 ends the row", 3, 2, {7, 0xC0, 8, 9, 10}, {{7, B, B}, {8, 9, 10}}},
      {"background run", 4, 1, {7, 0xC1, 0x80}, {{7, B, B, B}}},
      {"0xE1 skips the rest and one row", 2, 3, {7, 0xE1, 1, 2}, {{7, B}, {B, B}, {1, 2}}},
      {"0xE0 ends the code", 2, 2, {7, 0xE0}, {{7, B}, {B, B}}},
      {"a run stops at the row's end", 3, 2, {4, 0x9F, 6, 6, 6}, {{4, 4, 4}, {6, 6, 6}}},
      {"a delta run stops at the row's end", 3, 2, {4, 0xA1, 0x99, 0x99, 6, 6, 6}, {{4, 5, 6}, {6, 6, 6}}},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = std::make_unique<ParsedFeatures>();
    // Cells that a code skips are expected to be background, so the array starts that way and the
    // comparison does not depend on what was in it.
    std::memset(f->field, B, sizeof(f->field));
    std::vector<uint8_t> code(2 + c.code.size());
    // Sizes are stored less one, so a byte covers 1 to 256.
    code[0] = static_cast<uint8_t>(c.cols - 1);
    code[1] = static_cast<uint8_t>(c.rows - 1);
    std::copy(c.code.begin(), c.code.end(), code.begin() + 2);
    // Starts as true so that the decoder has to clear it.
    bool cut_short = true;
    EXPECT_EQ(DecodeOrientationField(code, *f, &cut_short), code.size());
    EXPECT_FALSE(cut_short);
    EXPECT_EQ(f->fieldCols, c.cols);
    EXPECT_EQ(f->fieldRows, c.rows);
    for (size_t r = 0; r < c.cells.size(); ++r) {
      EXPECT_EQ(std::vector<uint8_t>(f->field[r], f->field[r] + c.cols), c.cells[r]) << "row " << r;
    }
  }
}

TEST(DecodeOrientationFieldTest, ClipsAFieldWiderThanTheRecord) {
  auto f = std::make_unique<ParsedFeatures>();
  // 200 columns by 2 rows: each row is 0x9F x 6 (192 cells) then 8 single cells.
  std::vector<uint8_t> code = {199, 1};
  // A row is one cell, six repeats of 32 and seven more cells: 1 + 192 + 7 = 200. The cells past
  // column 127 must still be decoded, or the second row would begin in the middle of the first
  // row's code. The cells of 30 and 31 lie in columns 193 to 199 and leave no trace in the record.
  for (int row = 0; row < 2; ++row) {
    code.push_back(static_cast<uint8_t>(20 + row));
    for (int i = 0; i < 6; ++i) code.push_back(0x9F);
    for (int i = 0; i < 7; ++i) code.push_back(static_cast<uint8_t>(30 + row));
  }
  bool cut_short = true;
  EXPECT_EQ(DecodeOrientationField(code, *f, &cut_short), code.size());
  EXPECT_FALSE(cut_short);
  EXPECT_EQ(f->fieldCols, 128);
  EXPECT_EQ(f->fieldRows, 2);
  EXPECT_EQ(f->field[0][127], 20);
  EXPECT_EQ(f->field[1][0], 21);
  EXPECT_EQ(f->field[1][127], 21);
}

TEST(ParseFeaturesTest, ReadsAFieldSectionAndKeepsUncodedCellsBackground) {
  std::vector<uint8_t> data = Pack(Sample(2, 0, true));
  // Without singular points the field section follows the minutiae directly. Its bytes give 3
  // columns by 2 rows, one full row and then the end code, so row 1 is never coded. Cell
  // [100][100] lies outside the field and shows that the parser clears the whole array.
  data[0] |= 4;
  for (uint8_t b : {2, 1, 60, 61, 62, 0xE0}) data.push_back(b);
  auto f = std::make_unique<ParsedFeatures>();
  ASSERT_EQ(ParseFeatures(data, *f), ParseResult::kParsed);
  EXPECT_EQ(f->minutiaCount, 2);
  EXPECT_EQ(f->fieldCols, 3);
  EXPECT_EQ(f->fieldRows, 2);
  EXPECT_EQ(f->field[0][2], 62);
  EXPECT_EQ(f->field[1][0], kFieldBackground);
  EXPECT_EQ(f->field[100][100], kFieldBackground);
}

TEST(ParseFeaturesTest, RefusesOrCutsShortHostileBlocks) {
  const std::vector<uint8_t> good = Pack(Sample(10, 3, true));
  // One record is reused for all blocks, so each expected zero also shows that the counts of the
  // block before are gone.
  auto f = std::make_unique<ParsedFeatures>();

  EXPECT_EQ(ParseFeatures(std::span(good).first(6), *f), ParseResult::kRefused);
  EXPECT_EQ(f->minutiaCount, 0);

  std::vector<uint8_t> too_many = good;
  // The count is stored low byte first and 128 is the most a block may declare.
  too_many[5] = 129;
  too_many[6] = 0;
  EXPECT_EQ(ParseFeatures(too_many, *f), ParseResult::kRefused);
  EXPECT_EQ(f->minutiaCount, 0);
  too_many[5] = 0xFF, too_many[6] = 0xFF;
  EXPECT_EQ(ParseFeatures(too_many, *f), ParseResult::kRefused);

  std::vector<uint8_t> many_points = good;
  // The byte after the ten minutiae is the number of singular points. A bad one refuses the whole
  // block, and the ten readable minutiae are dropped with it.
  many_points[7 + 10 * 5] = 9;
  EXPECT_EQ(ParseFeatures(many_points, *f), ParseResult::kRefused);
  EXPECT_EQ(f->minutiaCount, 0);
  EXPECT_EQ(f->singularCount, 0);

  // Cut inside the fourth minutia: three are kept.
  EXPECT_EQ(ParseFeatures(std::span(good).first(7 + 3 * 5 + 2), *f), ParseResult::kCutShort);
  EXPECT_EQ(f->minutiaCount, 3);
  EXPECT_EQ(f->singularCount, 0);
  // Cut inside the singular points.
  EXPECT_EQ(ParseFeatures(std::span(good).first(good.size() - 1), *f), ParseResult::kCutShort);
  EXPECT_EQ(f->minutiaCount, 10);
  EXPECT_EQ(f->singularCount, 2);

  // A field code that ends early, or declares a field bigger than the record.
  std::vector<uint8_t> field = good;
  field[0] |= 4;
  // Declares 256 by 256 cells, recorded as 128 by 128. 0xBF announces 32 bytes of steps but one
  // follows, so the code runs out.
  for (uint8_t b : {255, 255, 0x9F, 0xBF, 1}) field.push_back(b);
  EXPECT_EQ(ParseFeatures(field, *f), ParseResult::kCutShort);
  EXPECT_EQ(f->fieldCols, 128);
  EXPECT_EQ(f->fieldRows, 128);
}

TEST(ParseFeaturesTest, ReadsNothingPastTheRecordsDataRegion) {
  // 128 minutiae without extras need 519 bytes, more than a record holds.
  std::vector<uint8_t> data(600, 0);
  data[5] = 128;
  auto f = std::make_unique<ParsedFeatures>();
  EXPECT_EQ(ParseFeatures(data, *f), ParseResult::kCutShort);
  // The bytes are there, 600 of them, but reading stops at 468: 461 bytes after the header hold
  // 115 whole minutiae of 4 bytes.
  EXPECT_EQ(f->minutiaCount, (468 - 7) / 4);
}

TEST(ParseFeaturesTest, BringsDirectionsIntoAFullTurn) {
  std::vector<uint8_t> data = Pack(Sample(1, 1, false));
  // Direction is the first byte of an entry. The singular count sits at 7 + 5 = 12, because -1
  // extras still take a fifth byte, and the point's direction at 13. A full turn is 240, so 250
  // becomes 10.
  data[7] = 250;       // minutia direction byte
  data[7 + 5 + 1] = 241;  // singular point direction byte
  auto f = std::make_unique<ParsedFeatures>();
  ASSERT_EQ(ParseFeatures(data, *f), ParseResult::kParsed);
  EXPECT_EQ(f->minutiaDirection[0], 10);
  EXPECT_EQ(f->singularDirection[0], 1);
}

// Seeded hostile blocks: whatever the bytes, the record's arrays hold what
// parsing reports and repacking stays within a record.
TEST(ParseFeaturesTest, SurvivesSeededMutations) {
  // A fixed seed makes each run see the same 3000 inputs.
  testing::Mutator mutator(8);
  std::vector<uint8_t> sample = Pack(Sample(30, 3, true));
  sample[0] |= 4;
  // A field of 16 by 18 cells that uses a plain code, a repeat, a step run with its four bytes, a
  // row end, a row skip and the end code, so mutations start close to each branch of the decoder.
  for (uint8_t b : {15, 17, 30, 0x85, 0xA3, 0x12, 0x34, 0x56, 0x78, 0xC0, 0xE2, 127, 126, 0xE0}) sample.push_back(b);
  auto f = std::make_unique<ParsedFeatures>();
  const AlgoContext context;
  std::vector<uint8_t> out(512);
  for (int i = 0; i < 3000; ++i) {
    const std::vector<uint8_t> input = i % 4 == 0 ? mutator.RandomBytes(600) : mutator.Mutate(sample);
    // The verdict is ignored, since any of the three is fine for such input; what counts is that
    // the record stays within its bounds.
    ParseFeatures(input, *f);
    ASSERT_LE(f->minutiaCount, kMaxMinutiae);
    ASSERT_LE(f->singularCount, kMaxSingularPoints);
    ASSERT_LE(f->fieldCols, kFieldSide);
    ASSERT_LE(f->fieldRows, kFieldSide);
    for (int32_t m = 0; m < f->minutiaCount; ++m) ASSERT_LT(f->minutiaDirection[m], 240);
    ASSERT_LE(PackFeatures(*f, out, context), 468);
  }
}

}  // namespace
}  // namespace qz::fpalgo
