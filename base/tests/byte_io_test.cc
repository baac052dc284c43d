/*
 * Checks the byte order, bounds checks and failed state of the reader, the appending and patching
 * of the writer, and the raw loads and stores. Besides the values, several tests compare the
 * position, the output argument or the buffer after a refused call, to show that it consumed or
 * changed nothing it should not.
 */
#include "base/byte_io.h"

#include <gtest/gtest.h>

#include <array>

namespace qz::base {
namespace {

TEST(ByteReaderTest, ReadsLittleEndianValuesInSequence) {
  // Laid out in read order: 1 + 2 + 2 + 4 + 4 + 2 + 1 = 16 bytes are consumed, and the last, 0x99,
  // stays unread.
  const std::vector<uint8_t> data = {0x7F, 0x34, 0x12, 0xFE, 0xFF, 0x78, 0x56, 0x34, 0x12,
                                     0xFE, 0xFF, 0xFF, 0xFF, 'a',  'b',  'c',  0x99};
  ByteReader reader(data);
  uint8_t u8;
  uint16_t u16;
  int16_t i16;
  uint32_t u32;
  int32_t i32;
  std::array<uint8_t, 2> bytes;
  std::span<const uint8_t> view;

  ASSERT_TRUE(reader.ReadU8(&u8));
  ASSERT_TRUE(reader.ReadU16(&u16));
  ASSERT_TRUE(reader.ReadI16(&i16));
  ASSERT_TRUE(reader.ReadU32(&u32));
  ASSERT_TRUE(reader.ReadI32(&i32));
  ASSERT_TRUE(reader.ReadBytes(bytes));
  ASSERT_TRUE(reader.ReadSpan(1, &view));
  EXPECT_EQ(u8, 0x7F);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(i32, -2);
  EXPECT_EQ(bytes, (std::array<uint8_t, 2>{'a', 'b'}));
  ASSERT_EQ(view.size(), 1u);
  // Equal addresses prove that the view points into the input and is not a copy.
  EXPECT_EQ(view.data(), data.data() + 15);
  EXPECT_EQ(reader.position(), 16u);
  EXPECT_EQ(reader.remaining(), 1u);
  EXPECT_TRUE(reader.ok());
}

TEST(ByteReaderTest, ReadPastEndFailsWithoutConsumingAndStaysFailed) {
  const std::vector<uint8_t> data = {0x01, 0x02, 0x03};
  ByteReader reader(data);
  uint16_t u16;
  ASSERT_TRUE(reader.ReadU16(&u16));

  uint32_t u32 = 0xDEADBEEF;
  EXPECT_FALSE(reader.ReadU32(&u32));
  EXPECT_EQ(u32, 0u);
  EXPECT_FALSE(reader.ok());
  EXPECT_EQ(reader.position(), 2u);
  EXPECT_EQ(reader.remaining(), 1u);

  // The byte that is still there cannot be read once the reader has failed.
  uint8_t u8;
  EXPECT_FALSE(reader.ReadU8(&u8));
  // Even a request for no bytes fails, because Take tests the failed state before the length.
  EXPECT_FALSE(reader.Skip(0));
}

TEST(ByteReaderTest, SizesNearTheLimitAreCheckedWithoutOverflow) {
  const std::vector<uint8_t> data = {1, 2, 3, 4};
  ByteReader reader(data);
  // From position 1, a check on position + n would wrap to 0 for SIZE_MAX and pass; comparing n
  // with remaining() cannot wrap.
  ASSERT_TRUE(reader.Skip(1));
  std::span<const uint8_t> view;
  EXPECT_FALSE(reader.ReadSpan(SIZE_MAX, &view));
  EXPECT_TRUE(view.empty());

  ByteReader exact(data);
  EXPECT_TRUE(exact.Skip(4));
  EXPECT_TRUE(exact.ReadSpan(0, &view));
  EXPECT_EQ(exact.remaining(), 0u);
  EXPECT_TRUE(exact.ok());
}

TEST(ByteReaderTest, EmptyInputFailsFirstRead) {
  ByteReader reader({});
  int32_t v;
  EXPECT_FALSE(reader.ReadI32(&v));
  EXPECT_FALSE(reader.ok());
}

TEST(ByteWriterTest, AppendsLittleEndianAfterExistingBytes) {
  std::vector<uint8_t> out = {0xAA};
  ByteWriter writer(&out);
  writer.WriteU8(0x01);
  writer.WriteU16(0x0302);
  writer.WriteI16(-2);
  writer.WriteU32(0x07060504);
  writer.WriteI32(-1);
  const uint8_t tail[] = {'x', 'y'};
  writer.WriteBytes(tail);
  EXPECT_EQ(out, (std::vector<uint8_t>{0xAA, 0x01, 0x02, 0x03, 0xFE, 0xFF, 0x04, 0x05, 0x06, 0x07, 0xFF, 0xFF, 0xFF,
                                       0xFF, 'x', 'y'}));
  EXPECT_EQ(writer.size(), out.size());
}

TEST(ByteWriterTest, BackPatchesWithinBoundsOnly) {
  std::vector<uint8_t> out;
  ByteWriter writer(&out);
  const size_t length_at = writer.size();
  writer.WriteU32(0);
  writer.WriteU16(0);
  ASSERT_TRUE(writer.PutU32At(length_at, 0x11223344));
  ASSERT_TRUE(writer.PutU16At(4, 0xBEEF));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE}));

  // With six bytes written, offset 5 leaves one byte for a 2-byte value and offset 3 leaves three
  // for a 4-byte one. SIZE_MAX - 1 is refused by the offset test, before size() - offset could
  // wrap.
  EXPECT_FALSE(writer.PutU16At(5, 1));
  EXPECT_FALSE(writer.PutU32At(3, 1));
  EXPECT_FALSE(writer.PutU32At(SIZE_MAX - 1, 1));
  EXPECT_EQ(out, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xEF, 0xBE}));
}

TEST(RawLittleEndianTest, LoadsAndStoresAtUnalignedAddresses) {
  uint8_t buffer[7] = {};
  StoreLe32(buffer + 1, 0xA1B2C3D4);
  StoreLe16(buffer + 5, 0xE5F6);
  EXPECT_EQ(buffer[1], 0xD4);
  EXPECT_EQ(buffer[4], 0xA1);
  EXPECT_EQ(buffer[5], 0xF6);
  EXPECT_EQ(LoadLe32(buffer + 1), 0xA1B2C3D4u);
  EXPECT_EQ(LoadLe16(buffer + 5), 0xE5F6);
  // Straddles both stored values: 0xA1, the top byte of the first, is the low half, and 0xF6 the
  // high half.
  EXPECT_EQ(LoadLe16(buffer + 4), 0xF6A1);
}

}  // namespace
}  // namespace qz::base
