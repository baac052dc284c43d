#include "signing/http/origin_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qz::http {
namespace {

using ::testing::ElementsAreArray;
using Fault = OriginLineFault;

std::vector<std::pair<size_t, Fault>> Faults(const OriginList& list) {
  std::vector<std::pair<size_t, Fault>> faults;
  for (const OriginLineNote& line : list.notes) faults.emplace_back(line.number, line.fault);
  return faults;
}

// Each file's text, the origins kept in the form browsers send, and the lines
// skipped or taken in part with their faults; blank and comment lines are
// neither. Only what a request can match is kept.
TEST(OriginListTest, KeepsTheOriginsAnAdministratorListedAndSkipsTheRestWithTheirFaults) {
  const struct {
    std::string text;
    std::vector<std::string> kept;
    std::vector<std::pair<size_t, Fault>> skipped;
  } cases[] = {
      {"\xEF\xBB\xBF# pages that may ask for a signature\r\n"
       "https://sign.example   # the shop\r\n"
       "   # http://old.example\r\n"
       "\t\r\n"
       "http://localhost:8080/#staging",
       {"https://sign.example", "http://localhost:8080"},
       {}},
      {"HTTPS://Sign.Example:443\n"
       "http://a.example:80/\n"
       "http://a.example:0443\n"
       "https://b.example:80\n"
       "http://[::1]:8080\n"
       "http://127.0.0.1:29998\n"
       "NULL\n"
       "https://my_host.xn--fsqu00a.example.\n"
       "https://a-1.example\n",
       {"https://sign.example", "http://a.example", "http://a.example:443", "https://b.example:80", "http://[::1]:8080",
        "http://127.0.0.1:29998", "null", "https://my_host.xn--fsqu00a.example.", "https://a-1.example"},
       {}},
      // A line that worked before lists were checked for paths keeps allowing its origin.
      {"https://shop.example/sign\n"
       "https://sign.example?page=1\n"
       "https://pay.example//\n",
       {"https://shop.example", "https://sign.example", "https://pay.example"},
       {{1, Fault::kRestIgnored}, {2, Fault::kRestIgnored}, {3, Fault::kRestIgnored}}},
      // Lines no request can match are not counted; only null and the
      // extension's origin are taken.
      {"https://.example\n"
       "https://a..b\n"
       "https://-\n"
       "ws://m.example\n"
       "file://n\n"
       "https://_\n"
       "null\n"
       "chrome-extension://abcdefgh\n"
       "https://a.example..\n",
       {"null", "chrome-extension://abcdefgh"},
       {{1, Fault::kBadHost},
        {2, Fault::kBadHost},
        {3, Fault::kBadHost},
        {4, Fault::kNotWebScheme},
        {5, Fault::kNotWebScheme},
        {6, Fault::kBadHost},
        {9, Fault::kBadHost}}},
      // Characters an editor or a copy from a page leaves unseen.
      {"https://a.example\xEF\xBB\xBF\n"
       "https://b.example\xC2\xA0\n"
       "\xE2\x80\x8Bhttps://c.example\n"
       "https://d.example # \xC2\xA0 in a comment\n",
       {"https://d.example"},
       {{1, Fault::kInvisibleCharacter}, {2, Fault::kInvisibleCharacter}, {3, Fault::kInvisibleCharacter}}},
      {std::string("\xFF\xFEh\0t\0", 6), {}, {{1, Fault::kUtf16}}},
      {"https://\xE4\xBE\x8B\xE5\xAD\x90.example\n"
       "https://xn--fsqu00a.example\n",
       {"https://xn--fsqu00a.example"},
       {{1, Fault::kHostNotAscii}}},
      {"sign.example\n"
       "https://\n"
       "://sign.example\n"
       "1http://sign.example\n"
       "https://user@sign.example\n"
       "https://sign.example https://other.example\n"
       "https://sign.example, https://other.example\n"
       "https://[::1\n"
       "https://[]\n"
       "https://[::1]x\n"
       "https://sign.example:\n"
       "https://sign.example:0\n"
       "https://sign.example:65536\n"
       "https://sign.example:https\n",
       {},
       {{1, Fault::kNotAnOrigin},
        {2, Fault::kNotAnOrigin},
        {3, Fault::kNotAnOrigin},
        {4, Fault::kNotAnOrigin},
        {5, Fault::kNotAnOrigin},
        {6, Fault::kNotAnOrigin},
        {7, Fault::kNotAnOrigin},
        {8, Fault::kNotAnOrigin},
        {9, Fault::kNotAnOrigin},
        {10, Fault::kNotAnOrigin},
        {11, Fault::kBadPort},
        {12, Fault::kBadPort},
        {13, Fault::kBadPort},
        {14, Fault::kBadPort}}},
      // Browsers write an IPv4 host in dotted decimal, so no page's origin
      // has it in another form; a host that ends in a number and is no
      // address is no page's either.
      {"http://0x7f.0.0.1\n"
       "http://127.1:8080\n"
       "https://2130706433\n"
       "http://0177.0.0.01\n"
       "http://127.0.0.1.\n"
       "http://127.0.0.1\n"
       "https://10.0.0.2:8443\n"
       "http://256.0.0.1\n"
       "http://1.2.3.4.5\n"
       "http://sign.example.42\n"
       "http://08.0.0.1\n"
       "http://a.0x1g\n",
       {"http://127.0.0.1", "https://10.0.0.2:8443", "http://a.0x1g"},
       {{1, Fault::kNumericHost},
        {2, Fault::kNumericHost},
        {3, Fault::kNumericHost},
        {4, Fault::kNumericHost},
        {5, Fault::kNumericHost},
        {8, Fault::kNotAnAddress},
        {9, Fault::kNotAnAddress},
        {10, Fault::kNotAnAddress},
        {11, Fault::kNotAnAddress}}},
      {"", {}, {}},
      {"\xEF\xBB\xBF", {}, {}},
  };
  for (const auto& c : cases) {
    const OriginList list = ReadOriginList(c.text);
    EXPECT_THAT(list.origins, ElementsAreArray(c.kept)) << c.text;
    EXPECT_THAT(Faults(list), ElementsAreArray(c.skipped)) << c.text;
  }
}

// A skipped line is quoted in the log: blanks around it gone, control
// characters and bytes that are not UTF-8 replaced, a long one cut at a
// character boundary.
TEST(OriginListTest, ASkippedLineIsShownAsALogCanShowIt) {
  const struct {
    std::string line;
    std::string shown;
  } cases[] = {
      {"  https://sign.example/checkout  # the shop\r", "https://sign.example/checkout  # the shop"},
      {std::string("h\0t\x1Bt\x7Fp\xFF", 8), "h?t?t?p\xEF\xBF\xBD"},
      {std::string(kShownLineBytes - 1, 'x') + "\xE4\xBE\x8B", std::string(kShownLineBytes - 1, 'x') + "..."},
      {std::string(kShownLineBytes, 'x'), std::string(kShownLineBytes, 'x')},
  };
  for (const auto& c : cases) {
    const OriginList list = ReadOriginList(c.line);
    ASSERT_EQ(list.notes.size(), 1u) << c.line;
    EXPECT_EQ(list.notes[0].text, c.shown);
  }
}

// The log names what an administrator cannot see, says what a line taken in
// part allows, and how browsers write a numeric host.
TEST(OriginListTest, TheLogNamesInvisibleCharactersWhatALineTakenInPartAllowsAndTheDottedAddress) {
  const struct {
    std::string text;
    std::string said;
  } cases[] = {
      {"https://a.example\xC2\xA0",
       "line 1 of F skipped, \"https://a.example\xC2\xA0\": an invisible character, "
       "U+00A0 (a no-break space)"},
      {"\xEF\xBB\xBF\n\xEF\xBB\xBFhttps://a.example",
       "line 2 of F skipped, \"\xEF\xBB\xBFhttps://a.example\": an "
       "invisible character, U+FEFF (a byte-order mark)"},
      {std::string("\xFE\xFF\0h", 4),
       "line 1 of F skipped: the file is UTF-16 (it starts with a UTF-16 byte-order mark)"},
      {"https://shop.example/sign",
       "line 1 of F taken in part, \"https://shop.example/sign\": allows "
       "https://shop.example; the path or query after the origin is ignored"},
      {"http://0x7F.1:8080/",
       "line 1 of F skipped, \"http://0x7F.1:8080/\": an address that browsers write as "
       "http://127.0.0.1:8080; write that"},
      {"https://2130706433",
       "line 1 of F skipped, \"https://2130706433\": an address that browsers write as "
       "https://127.0.0.1; write that"},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> lines = OriginListLogLines(ReadOriginList(c.text), "F");
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].rfind("allowed origins: " + c.said, 0), 0u) << lines[0];
  }
}

// A file of bad lines is noted at its start and counted, not logged whole.
TEST(OriginListTest, AFileOfBadLinesIsNotedAtItsStartAndCounted) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "x\n";
  text += "https://shop.example/a\nhttps://sign.example\n";
  const OriginList list = ReadOriginList(text);
  EXPECT_THAT(list.origins, ElementsAreArray({"https://shop.example", "https://sign.example"}));
  EXPECT_EQ(list.skipped, 1000u);
  EXPECT_EQ(list.taken_in_part, 1u);
  ASSERT_EQ(list.notes.size(), kNotedLines);
  EXPECT_EQ(list.notes.back().number, kNotedLines);
  const std::vector<std::string> lines = OriginListLogLines(list, "F");
  ASSERT_EQ(lines.size(), kNotedLines + 1);
  EXPECT_EQ(lines.back(), "allowed origins: 981 more line(s) of F not shown (1000 skipped, 1 taken in part)");
}

}  // namespace
}  // namespace qz::http
