/*
 * Pins down the text conversions beneath the parameter parsing: percent-decoding, UTF-8 to UTF-16,
 * and four ways to read a number. None of them reports an error; bad input yields a fixed value or
 * the part that could be read. The number readers differ mostly in what they do outside their
 * range, so they are not interchangeable: 2147483648 gives INT32_MIN from ParseSignedParam and
 * INT32_MAX from ParseDecimalInt.
 */
#include "signing/http/param_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace qz::http {
namespace {

using namespace std::string_literals;

TEST(UrlDecodeTest, DecodesEscapesAndPlus) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},      {"a+b", "a b"}, {"%41%4a%4A", "AJJ"}, {"%E4%BD%A0", "\xE4\xBD\xA0"},
      {"%2B", "+"},  {"%zz!", "%!"},  // not hexadecimal: the three characters give "%"
      {"%4g", "%"},  {"ab%", "ab"},   // too short: the "%" is dropped, the rest copied
      {"a%4", "a4"}, {"a%", "a"},    {"%%41", "%1"},
  };
  // In "%%41" the first percent sign takes "%4" as its two digits, which are not hexadecimal, so
  // the three characters give "%" and the 1 is copied: "%1".
  for (const auto& c : cases) EXPECT_EQ(UrlDecodeText(c.in), c.out) << c.in;
}

TEST(UrlDecodeTest, StopsWhenTheOutputIsFullAndAlwaysTerminates) {
  char out[4] = {'x', 'x', 'x', 'x'};
  // The size counts the terminator, so 4 bytes hold three characters; a size of 1 has room for the
  // NUL alone, and a size of 0 forbids any write.
  EXPECT_EQ(UrlDecode(out, sizeof out, "abcdef"), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(UrlDecode(out, 1, "abc"), 0u);
  EXPECT_STREQ(out, "");
  out[0] = 'x';
  EXPECT_EQ(UrlDecode(out, 0, "abc"), 0u);
  EXPECT_EQ(out[0], 'x');
}

TEST(UrlDecodeTest, LongTextIsNotCutButADecodedNulEndsIt) {
  const std::string long_text(100000, 'q');
  EXPECT_EQ(UrlDecodeText(long_text), long_text);
  EXPECT_EQ(UrlDecodeText("ab%00cd"), "ab");
}

TEST(Utf8ToCStringTest, ConvertsUpToTheFirstNul) {
  EXPECT_EQ(Utf8ToCString("\xE4\xBD\xA0"), u"\u4F60");
  // The literal is split because "\xFFb" would be read as one hexadecimal escape; the lone 0xFF
  // byte is invalid UTF-8 and turns into U+FFFD.
  EXPECT_EQ(Utf8ToCString("a\xFF"
                          "b"),
            u"a\uFFFD"
            "b");
  EXPECT_EQ(Utf8ToCString("a\0b"s), u"a");
  EXPECT_EQ(Utf8ToCString(""), u"");
}

TEST(NumberParamTest, UnsignedKeepsTheLow32BitsOfTheTruncatedValue) {
  const struct {
    const char* in;
    uint32_t out;
  } cases[] = {
      {"2", 2},
      {"-1", 0xFFFFFFFF},
      {"-5", 0xFFFFFFFB},
      {"3.7", 3},
      {"-3.9", 0xFFFFFFFD},
      {"abc", 0},
      {"showDialog", 0},
      {"", 0},
      {" \t12px", 12},
      {"0x10", 16},
      {"1e3", 1000},
      {"4294967296", 0},
      {"4294967297", 1},
      {"9.2e18", 0x9D980000},
      {"1e19", 0},
      {"-1e19", 0},
      {"1e400", 0},
      {"nan", 0},
      {"-inf", 0},
  };
  // The value passes through a signed 64-bit range: 4294967297 is 2^32 + 1 and keeps 1, 9.2e18
  // still fits and keeps its low bits, and 1e19 is beyond it and gives 0.
  for (const auto& c : cases) EXPECT_EQ(ParseUnsignedParam(c.in), c.out) << c.in;
}

TEST(NumberParamTest, SignedGivesIntMinOutsideTheRange) {
  const struct {
    const char* in;
    int32_t out;
  } cases[] = {
      {"-1", -1},
      {"3.9", 3},
      {"-3.9", -3},
      {"abc", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"1e300", INT32_MIN},
      {"nan", INT32_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseSignedParam(c.in), c.out) << c.in;
}

TEST(NumberParamTest, HexBehavesAsStrtoulWith32BitLong) {
  const struct {
    const char* in;
    uint32_t out;
  } cases[] = {
      {"FF000000", 0xFF000000},
      {"0000FF", 0xFF},
      {"e0f8e0", 0xE0F8E0},
      {"0x1f", 0x1F},
      {"  a", 0xA},
      {"12g4", 0x12},
      {"xyz", 0},
      {"0x", 0},
      {"", 0},
      {"-1", 0xFFFFFFFF},
      {"-2", 0xFFFFFFFE},
      {"ffffffff", 0xFFFFFFFF},
      {"100000000", 0xFFFFFFFF},
      {"-100000000", 0xFFFFFFFF},
      {"123456789abcdef0123", 0xFFFFFFFF},
  };
  // Nine digits overflow 32 bits and saturate, and the minus sign is then ignored. With a 64-bit
  // long, 100000000 would fit and its low 32 bits would be 0.
  for (const auto& c : cases) EXPECT_EQ(ParseHexParam(c.in), c.out) << c.in;
}

TEST(NumberParamTest, DecimalIntSaturates) {
  const struct {
    const char* in;
    int32_t out;
  } cases[] = {
      {"42", 42},
      {" -7", -7},
      {"+3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimalInt(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qz::http
