/*
 * Builds template records from synthetic feature data and checks them byte by byte against fixed
 * offsets. A record is 512 bytes: a header, feature data from offset 43, zero padding, and a CRC-8
 * over the first 511 bytes stored in the last one. BuildTemplateRecord writes that CRC and
 * TemplateRecordIntact recomputes it, so both need the same table from BuildCrc8Table.
 */
#include "fpscan/device/template_record.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

namespace qz::fpscan {
namespace {

// Views the characters without copying them, so the text must outlive the span; string literals
// do.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(Crc8, KnownVectors) {
  const Crc8Table table = BuildCrc8Table();
  EXPECT_EQ(Crc8(table, Bytes("123456789")), 0xBC);
  EXPECT_EQ(Crc8(table, Bytes("abc")), 0x5A);
  EXPECT_EQ(Crc8(table, {}), 0);
}

std::vector<uint8_t> FeatureData(size_t length) {
  // The buffer is 512 bytes whatever the length, so length must not exceed 512; bytes past it stay
  // zero. The step of 13 is odd, so values repeat only after 256 bytes and a shifted copy shows.
  std::vector<uint8_t> data(512, 0);
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  return data;
}

TEST(TemplateRecord, HeaderAndDataLayout) {
  std::vector<uint8_t> data = FeatureData(300);
  data[0] = 0x02;  // singular points follow the minutiae
  data[5] = 3;
  data[6] = 0;
  // data[22] must turn up in record[40], while the count 3 from data[5] goes to record[39].
  data[7 + 15] = 0x44;
  std::array<uint8_t, kTemplateRecordSize + 1> record{};
  record.back() = 0xAB;
  BuildTemplateRecord(data, 0x21, 0, 300, BuildCrc8Table(), record.data());
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(record.data()), 3), "KPX");
  EXPECT_EQ(record[3], 0x01);
  EXPECT_EQ(record[4], 0x01);
  EXPECT_EQ(record[5], 0x20);
  EXPECT_EQ(record[6], 0x41);
  EXPECT_EQ(record[7], 0x21);
  EXPECT_EQ(record[8], 0);
  for (size_t i = 9; i <= 38; ++i) ASSERT_EQ(record[i], 0xFF) << i;
  EXPECT_EQ(record[39], 3);
  EXPECT_EQ(record[40], 0x44);
  // The length is stored high byte first: 0x012C is 300.
  EXPECT_EQ(record[41], 0x01);
  EXPECT_EQ(record[42], 0x2C);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 300, record.begin() + 43));
  for (size_t i = 343; i <= 510; ++i) ASSERT_EQ(record[i], 0) << i;
  EXPECT_EQ(record[512], 0xAB) << "nothing past the record";
  EXPECT_TRUE(TemplateRecordIntact(BuildCrc8Table(), record.data()));
}

TEST(TemplateRecord, LongFeatureDataIsCutTo468) {
  // 468 bytes from offset 43 end at 510, which leaves byte 511 for the CRC; the other 10 of the
  // 478 are dropped.
  const std::vector<uint8_t> data = FeatureData(478);
  std::array<uint8_t, kTemplateRecordSize + 1> record{};
  BuildTemplateRecord(data, 0, 255, 478, BuildCrc8Table(), record.data());
  EXPECT_EQ(record[41], 0x01);
  EXPECT_EQ(record[42], 0xD4);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 468, record.begin() + 43));
  EXPECT_EQ(record[40], 0) << "no singular-point flag";
  EXPECT_EQ(record[512], 0);
}

TEST(TemplateRecord, CheckRestsOnTheCrcAlone) {
  const Crc8Table table = BuildCrc8Table();
  TemplateRecord record{};
  BuildTemplateRecord(FeatureData(200), 1, 0, 200, table, record.data());
  // These offsets cover both ends of the checked range, the header, the data and the CRC byte
  // itself.
  for (size_t i : {size_t{0}, size_t{8}, size_t{100}, size_t{510}, size_t{511}}) {
    auto changed = record;
    changed[i] ^= 0x10;
    EXPECT_FALSE(TemplateRecordIntact(table, changed.data())) << i;
  }
  auto other_magic = record;
  other_magic[0] = 'Z';
  // With the CRC recomputed over the altered bytes the record passes, so a caller that cares about
  // the magic must compare it separately.
  other_magic[511] = Crc8(table, std::span<const uint8_t>(other_magic.data(), 511));
  EXPECT_TRUE(TemplateRecordIntact(table, other_magic.data()));
}

}  // namespace
}  // namespace qz::fpscan
