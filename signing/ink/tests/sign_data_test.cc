/*
 * Checks the sign data parser against hand-built bytes and the work count that bounds how much
 * drawing one piece of data may ask for. The layout assumed throughout is a header of five 32-bit
 * values followed by records of seven bytes. The tests build data with Header or EncodeSignData,
 * alter or cut it, and compare what ParseSignData accepts with the expected records. The
 * DrawingWork cases state the cost rules that the limit on a session rests on.
 */
#include "signing/ink/sign_data.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "base/byte_io.h"
#include "signing/ink/drawing_work.h"

namespace qz::ink {
namespace {

using testing::ElementsAre;

// Writes the 20 header bytes alone; the record count comes last, at offset 16, and is stored as
// given even if no such records follow.
std::vector<uint8_t> Header(int32_t levels, int32_t width_level, int32_t w, int32_t h, int32_t count) {
  std::vector<uint8_t> out;
  base::ByteWriter writer(&out);
  for (const int32_t v : {levels, width_level, w, h, count}) writer.WriteI32(v);
  return out;
}

TEST(SignDataTest, RefusesShortDataAndHeadersOutOfBounds) {
  struct Case {
    int32_t levels, width_level, w, h;
    bool accepted;
  };
  // The cases sit on both sides of the limits: levels 1..16384, width level 0..255, canvas 1..1262
  // by 1..736. Width level 0x102 must be refused although its low byte is the acceptable 2, so the
  // range has to be checked before the value is narrowed to a byte.
  for (const Case c :
       {Case{1024, 2, 400, 300, true}, Case{1, 0, 1, 1, true}, Case{16384, 15, 1262, 736, true},
        Case{1024, 16, 400, 300, true}, Case{1024, 255, 400, 300, true}, Case{0, 2, 400, 300, false},
        Case{16385, 2, 400, 300, false}, Case{-1024, 2, 400, 300, false}, Case{1024, -1, 400, 300, false},
        Case{1024, 256, 400, 300, false}, Case{1024, 0x102, 400, 300, false}, Case{1024, 2, 0, 300, false},
        Case{1024, 2, 400, 0, false}, Case{1024, 2, 1263, 300, false}, Case{1024, 2, 400, 737, false},
        Case{1024, 2, 8192, 8192, false}, Case{1024, 2, 400, -300, false}, Case{1024, 2, 400, INT32_MIN, false}}) {
    const std::vector<uint8_t> data = Header(c.levels, c.width_level, c.w, c.h, 0);
    EXPECT_EQ(ParseSignData(data).has_value(), c.accepted)
        << c.levels << " " << c.width_level << " " << c.w << "x" << c.h;
  }
  const std::vector<uint8_t> good = Header(1024, 2, 400, 300, 0);
  for (size_t n = 0; n < 20; ++n) EXPECT_FALSE(ParseSignData(std::span(good).first(n))) << n;
}

// Data cut short (in transport, say) is refused rather than replayed in part:
// the records the count states must all be there. Bytes after them are not
// read.
TEST(SignDataTest, RecordsMissingFromTheCountAreRefused) {
  const tagPenPoint records[] = {{2, 1, 2, 0x2100}, {0, 3, 4, 0x2200}, {1, 5, 6, 0x2300}};
  const std::vector<uint8_t> full = EncodeSignData({1024, 2, 400, 300, 0}, records);
  struct Case {
    int32_t count;
    size_t cut_bytes;
    std::optional<size_t> read;  // nullopt: refused
  };
  // The full data is 20 + 3 * 7 = 41 bytes. Cutting one byte leaves two whole records and six
  // bytes, so a count of 3 is refused; cutting seven leaves exactly the two that a count of 2
  // needs. A negative count reads as no records, and the huge counts must not pass through an
  // overflowing size calculation.
  for (const Case c :
       {Case{3, 0, 3}, Case{2, 0, 2}, Case{0, 0, 0}, Case{-1, 0, 0}, Case{3, 1, std::nullopt}, Case{3, 7, std::nullopt},
        Case{2, 7, 2}, Case{4, 0, std::nullopt}, Case{1000000, 0, std::nullopt}, Case{INT32_MAX, 1, std::nullopt}}) {
    std::vector<uint8_t> data(full.begin(), full.end() - c.cut_bytes);
    base::StoreLe32(data.data() + 16, static_cast<uint32_t>(c.count));
    const auto parsed = ParseSignData(data);
    ASSERT_EQ(parsed.has_value(), c.read.has_value()) << c.count << " cut " << c.cut_bytes;
    if (!parsed) continue;
    EXPECT_EQ(parsed->header.record_count, c.count);
    ASSERT_EQ(parsed->records.size(), *c.read);
    for (size_t i = 0; i < *c.read; ++i) EXPECT_EQ(parsed->records[i], records[i]);
  }
}

// What a session records is loaded; more drawing than a session records
// (kMaxSignWork, every record at least one unit) was written by nobody.
TEST(SignDataTest, RefusesMoreDrawingThanASessionRecords) {
  // A colour record costs one unit, so this list lands exactly on the limit and the one record
  // added below goes over it.
  std::vector<tagPenPoint> colours(kMaxSignWork, ColorRecord(0xFF000000));
  EXPECT_TRUE(ParseSignData(EncodeSignData({1024, 2, 400, 300, 0}, colours)));
  colours.push_back(ColorRecord(0xFF000000));
  EXPECT_FALSE(ParseSignData(EncodeSignData({1024, 2, 400, 300, 0}, colours)));

  // Records jumping across the widest canvas, at the widest pen.
  std::vector<tagPenPoint> across = {{2, 0, 10, 0xF3FF}};
  // Each move spans 1261 pixels and costs 1262 units, so the thousand of them come to 1,262,000,
  // plus 1 for the pen-down.
  for (int i = 0; i < 1000; ++i) across.push_back({0, static_cast<uint16_t>(i % 2 ? 0 : 1261), 10, 0xF3FF});
  EXPECT_FALSE(ParseSignData(EncodeSignData({1024, 15, 1262, 736, 0}, across)));
  // As many of them as the bound allows are loaded.
  across.resize(kMaxSignWork / 1262);
  ASSERT_LE(DrawingWork(across, 1262, 736), kMaxSignWork);
  EXPECT_TRUE(ParseSignData(EncodeSignData({1024, 15, 1262, 736, 0}, across)));
}

// A move costs one unit plus the longer of its two axis distances: from 10,10 to 13,14 that is 1 +
// 4. An erase costs one unit plus its clipped area, taken as a square reaching `word` pixels to
// either side of the point, so 200 at the corner 0,0 leaves 200 by 200 on the canvas.
TEST(DrawingWorkTest, CountsRecordsTheirTravelAndTheErasedArea) {
  constexpr uint8_t kDown = 2, kMove = 0, kUp = 1, kErase = 4, kStart = 5, kPoint = 6;
  const struct {
    std::vector<tagPenPoint> records;
    int64_t work;
  } cases[] = {
      {{ColorRecord(0xFF000000), ColorRecord(0xFF00FF00)}, 2},
      {{{kDown, 10, 10, 0}, {kMove, 13, 14, 0}, {kUp, 13, 24, 0}}, 1 + (1 + 4) + (1 + 10)},
      {{{kStart, 0, 0, 0}, {kPoint, 100, 50, 0}}, 1 + (1 + 100)},
      {{{kDown, 0, 0, 0}, {kErase, 300, 300, 5}, {kMove, 6, 0, 0}}, 1 + 1 + (1 + 6)},    // erasing does not move
      {{{kDown, 0, 0, 0}, ColorRecord(0xFF123456), {kMove, 0, 9, 0}}, 1 + 1 + (1 + 9)},  // nor does a colour
      {{{kErase, 200, 150, 65535}}, 1 + 400 * 300 / kErasePixelsPerUnit},                // clipped to the canvas
      {{{kErase, 0, 0, 200}}, 1 + 200 * 200 / kErasePixelsPerUnit},
      {{{kErase, 9000, 9000, 10}}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(DrawingWork(c.records, 400, 300), c.work) << c.records.size();
  // 4096 + 65535 no longer fits 16 bits, so the edges of the square must be worked out in a wider
  // type to cover the whole canvas.
  EXPECT_EQ(DrawingWork(std::vector<tagPenPoint>{{kErase, 4096, 4096, 65535}}, 8192, 8192),
            1 + 8192 * 8192 / kErasePixelsPerUnit);
}

TEST(SignDataTest, ColourRecordsComeBackWithAZeroWord) {
  std::vector<uint8_t> data = Header(1024, 2, 400, 300, 2);
  // The first record is type 3 with the colour in little-endian order, 30 20 10 FF for 0xFF102030,
  // and AA BB in the word. Those two bytes carry nothing and must be dropped for records to
  // compare equal, while the word 5 of the second record, an erase, must stay.
  for (const uint8_t b : {3, 0x30, 0x20, 0x10, 0xFF, 0xAA, 0xBB, 4, 9, 0, 8, 0, 5, 0}) data.push_back(b);
  const auto parsed = ParseSignData(data);
  ASSERT_TRUE(parsed);
  EXPECT_THAT(parsed->records, ElementsAre(ColorRecord(0xFF102030), tagPenPoint{4, 9, 8, 5}));
}

}  // namespace
}  // namespace qz::ink
