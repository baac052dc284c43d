/*
 * Checks UTF-8 and UTF-16 conversion in both directions. Two tables give exact results for
 * boundary values and malformed input. A sweep then sends every Unicode scalar value through both
 * functions, and a random test checks that arbitrary bytes decode to well-formed UTF-16 that no
 * longer changes on a further round trip.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/mutator.h"

namespace qz::base {
namespace {

// The strings are std::string and std::u16string so that a case can hold NUL characters.
struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Decodes) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// The replacement counts follow one rule: a prefix that could still have become valid counts once,
// and the byte that breaks it starts afresh. E0 80 AF gives three, because 80 can't follow E0 and
// then 80 and AF stand alone; E5 AE at the end gives one. In the last case F1 80 80, E1 80 and C2
// give one each before the b. The octal \256 is byte AE, written so that the A after it isn't read
// as a hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8ToUtf16Test,
    ::testing::Values(
        Utf8Case{"Empty", "", u""}, Utf8Case{"Ascii", "Sign here", u"Sign here"},
        Utf8Case{"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Utf8Case{"TwoByte", "\xC3\xA9", u"\u00E9"}, Utf8Case{"ThreeByte", "\xE5\xAE\x8B\xE4\xBD\x93", u"宋体"},
        Utf8Case{"FourByteBecomesSurrogatePair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
        Utf8Case{"SmallestTwoByte", "\xC2\x80", u"\u0080"}, Utf8Case{"LargestTwoByte", "\xDF\xBF", u"\u07FF"},
        Utf8Case{"SmallestThreeByte", "\xE0\xA0\x80", u"\u0800"}, Utf8Case{"LargestBmp", "\xEF\xBF\xBF", u"\uFFFF"},
        Utf8Case{"LastBeforeSurrogates", "\xED\x9F\xBF", u"\uD7FF"},
        Utf8Case{"LargestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
        Utf8Case{"LoneContinuation", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"ContinuationRunIsOnePerByte", "\x80\xBF", u"\uFFFD\uFFFD"},
        Utf8Case{"InvalidLeadC0", "\xC0\x80", u"\uFFFD\uFFFD"}, Utf8Case{"InvalidLeadC1", "\xC1\xBF", u"\uFFFD\uFFFD"},
        Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"OverlongFourByte", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"AboveLargestCodePoint", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"LeadF5", "\xF5\x80", u"\uFFFD\uFFFD"}, Utf8Case{"LeadFF", "\xFF", u"\uFFFD"},
        Utf8Case{"TruncatedAtEndIsOneReplacement", "ok\xE5\xAE", u"ok\uFFFD"},
        Utf8Case{"TruncatedFourByteAtEnd", "\xF0\x9F\x98", u"\uFFFD"},
        Utf8Case{"BrokenSequenceKeepsTheBreakingByte", "\xE5\256A", u"\uFFFDA"},
        Utf8Case{"BrokenByNewLead", "\xC3\xE5\xAE\x8B", u"\uFFFD宋"},
        // The example the Unicode standard gives for maximal subparts.
        Utf8Case{"UnicodeExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                 u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
  friend void PrintTo(const Utf16Case& c, std::ostream* os) { *os << c.name; }
};

class Utf16ToUtf8Test : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8Test, Encodes) {
  EXPECT_EQ(Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf16ToUtf8Test,
    ::testing::Values(Utf16Case{"Empty", u"", ""}, Utf16Case{"Ascii", u"pen", "pen"},
                      Utf16Case{"Chinese", u"重现笔迹", "\xE9\x87\x8D\xE7\x8E\xB0\xE7\xAC\x94\xE8\xBF\xB9"},
                      Utf16Case{"SurrogatePairIsFourBytes", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                      Utf16Case{"LargestCodePoint", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
                      Utf16Case{"LargestBmp", u"\uFFFF", "\xEF\xBF\xBF"},
                      Utf16Case{"LoneHighAtEnd", u"a\xD800", "a\xEF\xBF\xBD"},
                      Utf16Case{"HighFollowedByNonSurrogate", u"\xD800z", "\xEF\xBF\xBDz"},
                      Utf16Case{"LoneLow", u"\xDC00z", "\xEF\xBF\xBDz"},
                      Utf16Case{"ReversedPairIsTwoReplacements", u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD"},
                      Utf16Case{"TwoHighsThenLowPairsTheSecond", u"\xD800\xD83D\xDE00",
                                "\xEF\xBF\xBD\xF0\x9F\x98\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UtfRoundTripTest, EveryScalarValueSurvivesBothDirections) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Surrogates are not scalar values; alone they encode as U+FFFD and could not come back
    // unchanged.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::u16string utf16;
    if (cp < 0x10000) {
      utf16.push_back(static_cast<char16_t>(cp));
    } else {
      // The test builds the pair itself, so the expected value doesn't depend on the code under
      // test. For U+1F600 the offset is 0xF600: its top ten bits, 0x3D, give D83D and its low ten,
      // 0x200, give DE00.
      utf16.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      utf16.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    const std::string utf8 = Utf16ToUtf8(utf16);
    // The length steps up at the first value that needs another byte: U+007F takes 1 and U+0080
    // takes 2, U+07FF takes 2 and U+0800 takes 3, U+FFFF takes 3 and U+10000 takes 4.
    ASSERT_EQ(utf8.size(), cp < 0x80      ? 1u
                           : cp < 0x800   ? 2u
                           : cp < 0x10000 ? 3u
                                          : 4u)
        << std::hex << static_cast<uint32_t>(cp);
    ASSERT_EQ(Utf8ToUtf16(utf8), utf16) << std::hex << static_cast<uint32_t>(cp);
  }
}

// Decoding arbitrary bytes must give well-formed UTF-16, which then survives a
// round trip through UTF-8 unchanged.
TEST(UtfRandomInputTest, DecodedTextIsWellFormed) {
  qz::testing::Mutator mutator(20240611);
  for (int i = 0; i < 5000; ++i) {
    const std::vector<uint8_t> bytes = mutator.RandomBytes(64);
    const std::u16string utf16 = Utf8ToUtf16(std::string(bytes.begin(), bytes.end()));
    // Sequences of one to three bytes give one unit, four bytes give two, and a replacement uses
    // up at least one byte. Utf8ToUtf16 reserves its output by this bound.
    ASSERT_LE(utf16.size(), bytes.size());
    for (size_t k = 0; k < utf16.size(); ++k) {
      const char16_t u = utf16[k];
      if (u >= 0xD800 && u <= 0xDBFF) {
        ASSERT_LT(k + 1, utf16.size());
        ASSERT_TRUE(utf16[k + 1] >= 0xDC00 && utf16[k + 1] <= 0xDFFF);
        // Skips the low half just checked, so a low surrogate that reaches the other branch is
        // unpaired.
        ++k;
      } else {
        ASSERT_FALSE(u >= 0xDC00 && u <= 0xDFFF);
      }
    }
    // The first decode has already replaced whatever was malformed, and U+FFFD itself encodes to
    // three bytes and back.
    ASSERT_EQ(Utf8ToUtf16(Utf16ToUtf8(utf16)), utf16);
  }
}

}  // namespace
}  // namespace qz::base
