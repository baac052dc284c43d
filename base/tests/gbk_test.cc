/*
 * Checks conversion between GBK and both Unicode forms. A table covers text that maps exactly in
 * each direction, and separate tests cover lossy input: characters GBK lacks turn into question
 * marks, and bytes that don't decode turn into U+FFFD. The last two tests stress long output and
 * conversions running on several threads at once.
 */
#include "base/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace qz::base {
namespace {

// One text in both encodings. PrintTo makes a failure show the case name instead of raw bytes.
struct GbkPair {
  const char* name;
  std::string utf8;
  std::string gbk;
  friend void PrintTo(const GbkPair& c, std::ostream* os) { *os << c.name; }
};

class GbkRoundTripTest : public ::testing::TestWithParam<GbkPair> {};

TEST_P(GbkRoundTripTest, ConvertsBothWays) {
  const GbkPair& p = GetParam();
  EXPECT_EQ(Utf8ToGbk(p.utf8), p.gbk);
  EXPECT_EQ(GbkToUtf8(p.gbk), p.utf8);
  // The UTF-16 forms agree with the UTF-8 ones.
  EXPECT_EQ(Utf16ToGbk(GbkToUtf16(p.gbk)), p.gbk);
}

// EmbeddedNul passes explicit lengths because a plain literal would end at its first NUL: 1 + 3
// bytes in UTF-8, 1 + 2 in GBK. The euro case writes byte 0x80 in octal, since an octal escape
// stops after three digits while a hex one would swallow the 5.
INSTANTIATE_TEST_SUITE_P(
    Table, GbkRoundTripTest,
    ::testing::Values(GbkPair{"Empty", "", ""}, GbkPair{"Ascii", "OK 123", "OK 123"},
                      GbkPair{"FontName", "宋体", "\xCB\xCE\xCC\xE5"},
                      GbkPair{"Sentence", "重现笔迹", "\xD6\xD8\xCF\xD6\xB1\xCA\xBC\xA3"},
                      GbkPair{"Mixed", "Pen:笔!", "Pen:\xB1\xCA!"}, GbkPair{"EuroIsByte80", "€5", "\2005"},
                      GbkPair{"PinyinAndPunctuation", "é·—", "\xA8\xA6\xA1\xA4\xA1\xAA"},
                      GbkPair{"EmbeddedNul", std::string("\0宋", 4), std::string("\0\xCB\xCE", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GbkEncodeTest, UnrepresentableCharactersBecomeOneQuestionMarkEach) {
  EXPECT_EQ(Utf8ToGbk("a한b"), "a?b");
  EXPECT_EQ(Utf8ToGbk("笔😀迹"), "\xB1\xCA?\xBC\xA3");  // a surrogate pair is one character
  EXPECT_EQ(Utf8ToGbk("\377a"), "?a");                 // invalid UTF-8 decodes to U+FFFD first
  // Each lone surrogate costs one question mark, and the letter after the high one survives.
  EXPECT_EQ(Utf16ToGbk(std::u16string{0xD800, u'a', 0xDC00}), "?a?");
  EXPECT_EQ(Utf16ToGbk(u"a\xD800"), "a?");  // cut short at the end
}

TEST(GbkDecodeTest, InvalidSequencesBecomeReplacementCharacters) {
  EXPECT_EQ(GbkToUtf16("\377a"), u"\uFFFDa");
  EXPECT_EQ(GbkToUtf16("\xCB\x30"), u"\uFFFD0");  // a byte that cannot follow a lead is kept
  // 0x7F is not a valid second byte, so it is kept as a character of its own.
  EXPECT_EQ(GbkToUtf16("\x81\x7F"), u"\uFFFD\x7F");
  EXPECT_EQ(GbkToUtf16("\xAA\xA1z"), u"\uFFFDz");      // well-formed pair without a mapping
  EXPECT_EQ(GbkToUtf16("\xB1\xCA\xCB"), u"笔\uFFFD");  // truncated at the end
  EXPECT_EQ(GbkToUtf8("\xCB"), "\xEF\xBF\xBD");
}

TEST(GbkConversionTest, LongTextGrowsTheOutputBuffer) {
  std::string gbk;
  std::u16string utf16;
  std::string gbk_again;
  for (int i = 0; i < 5000; ++i) {
    // Each round adds 5 GBK bytes that decode to 4 UTF-16 units. Encoding those again gives 5
    // bytes, with a question mark in place of the bad 0xFF.
    gbk += "ab\xCB\xCE\xFF";
    utf16 += u"ab宋\uFFFD";
    gbk_again += "ab\xCB\xCE?";
  }
  EXPECT_EQ(GbkToUtf16(gbk), utf16);
  EXPECT_EQ(Utf16ToGbk(utf16), gbk_again);
}

TEST(GbkThreadedTest, ConcurrentConversionsDoNotInterfere) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      // Odd threads convert text with an invalid byte, so the replacement path runs alongside
      // exact conversions.
      const std::string utf8 = t % 2 == 0 ? "宋体" : "重现笔迹\xFF";
      const std::string gbk = t % 2 == 0 ? "\xCB\xCE\xCC\xE5" : "\xD6\xD8\xCF\xD6\xB1\xCA\xBC\xA3?";
      for (int i = 0; i < 2000; ++i) {
        // Each thread writes only its own element of `failures`, so the vector needs no lock.
        if (Utf8ToGbk(utf8) != gbk) ++failures[t];
        if (GbkToUtf8("\xCB\xCE\xCC\xE5\xFF") != "宋体\xEF\xBF\xBD") ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace qz::base
