/*
 * Holds the Base64 decoder and encoder to fixed texts and to a round trip of random bytes. Most
 * decode buffers start out filled with 0xEE, so a byte the decoder wrote can be told from one it
 * left alone. The capacity function sizes the buffer before a decode, and the decoder is expected
 * to insist on that size.
 */
#include "fpimage/imagetool/base64.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/mutator.h"

namespace qz::imagetool {
namespace {

// `leading` may be longer than `expected`, so the bytes just after the decoded ones are checked as
// well.
struct DecodeCase {
  const char* text;
  int expected;                  // return value
  std::vector<uint8_t> leading;  // the buffer's first bytes afterwards
};

// In "QR==" the letters stand for 16 and 17, or 010000 010001: the first eight bits make 0x41 and
// the remaining 0001 lands in the next byte as 0x10.
TEST(ImageToolBase64DecodeTest, DecodesGroupsAndStopsAtPadding) {
  const DecodeCase cases[] = {
      {"QUJD", 3, {0x41, 0x42, 0x43, 0x00}},     {"QQ==", 1, {0x41, 0x00, 0x00}},
      {"QR==", 1, {0x41, 0x10, 0x00}},  // the padding group's leftover bits follow the count
      {"QUI=", 2, {0x41, 0x42, 0x00, 0x00}},     {"QUJDRA==", 4, {0x41, 0x42, 0x43, 0x44, 0x00, 0x00}},
      {"QQ==QUJD", 1, {0x41, 0x00, 0x00, 0xEE}},  // text after a padded group is ignored
      {"QQ=x", 1, {0x41, 0x00, 0x00}},            // so is the fourth place of a group padded in the third
      {"//+/", 3, {0xFF, 0xFF, 0xBF, 0x00}},     {"99==", 1, {0xF7, 0xD0, 0x00}},
  };
  for (const DecodeCase& c : cases) {
    std::vector<uint8_t> bytes(16, 0xEE);
    EXPECT_EQ(Base64Decode(c.text, bytes), c.expected) << c.text;
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.leading.size()), c.leading) << c.text;
  }
}

TEST(ImageToolBase64DecodeTest, RefusesMalformedTextAndClearsTheFirstByte) {
  for (const char* text :
       {"", "QUJ", "QUJDR", "QU\nJ", "QUJDQ!==", "=QQQ", "Q=QQ", "QUJD QUJD", "QUJDQU-D", "QUJD9=QQ"}) {
    std::vector<uint8_t> bytes(16, 0xEE);
    EXPECT_EQ(Base64Decode(text, bytes), -1) << '"' << text << '"';
    EXPECT_EQ(bytes[0], 0) << '"' << text << '"';
  }
}

TEST(ImageToolBase64DecodeTest, RefusesAnOutputThatCannotHoldTheResult) {
  // Six bytes come out but seven are demanded, so a buffer of exactly six is refused below.
  EXPECT_EQ(Base64DecodeCapacity("QUJDQUJD"), 7u);
  std::vector<uint8_t> bytes(7, 0xEE);
  EXPECT_EQ(Base64Decode("QUJDQUJD", std::span(bytes).first(6)), -1);
  EXPECT_EQ(bytes[6], 0xEE);
  EXPECT_EQ(Base64Decode("QUJDQUJD", bytes), 6);
  EXPECT_EQ(Base64Decode("QUJD", std::span<uint8_t>()), -1);
}

TEST(ImageToolBase64EncodeTest, PadsTheLastGroup) {
  const uint8_t bytes[] = {0x41, 0x42, 0x43, 0x44, 0xFF};
  std::string text = "old";
  EXPECT_EQ(Base64Encode(bytes, 3, &text), 1);
  EXPECT_EQ(text, "QUJD");
  EXPECT_EQ(Base64Encode(bytes, 4, &text), 1);
  EXPECT_EQ(text, "QUJDRA==");
  EXPECT_EQ(Base64Encode(bytes, 5, &text), 1);
  EXPECT_EQ(text, "QUJDRP8=");
}

TEST(ImageToolBase64EncodeTest, RefusesMissingPointersAndEmptyInput) {
  const uint8_t bytes[] = {1};
  std::string text = "old";
  EXPECT_EQ(Base64Encode(bytes, 0, &text), -1);
  // A refusal empties the string instead of leaving the old text.
  EXPECT_EQ(text, "");
  text = "old";
  EXPECT_EQ(Base64Encode(bytes, -4, &text), -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Base64Encode(nullptr, 1, &text), -1);
  EXPECT_EQ(Base64Encode(bytes, 1, nullptr), -1);
}

TEST(ImageToolBase64Test, RandomBytesSurviveTheRoundTrip) {
  qz::testing::Mutator mutator(7);
  for (int i = 0; i < 200; ++i) {
    const std::vector<uint8_t> input = mutator.RandomBytes(300);
    // The encoder refuses empty input, so it cannot take part in the round trip.
    if (input.empty()) continue;
    std::string text;
    ASSERT_EQ(Base64Encode(input.data(), static_cast<int32_t>(input.size()), &text), 1);
    std::vector<uint8_t> decoded(Base64DecodeCapacity(text));
    ASSERT_EQ(Base64Decode(text, decoded), static_cast<int>(input.size()));
    EXPECT_TRUE(std::equal(input.begin(), input.end(), decoded.begin()));
  }
}

}  // namespace
}  // namespace qz::imagetool
