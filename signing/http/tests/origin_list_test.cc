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
  for (const SkippedOriginLine& line : list.skipped) faults.emplace_back(line.number, line.fault);
  return faults;
}

// Each file's text, the origins kept in the form browsers send, and the lines
// skipped with their faults; blank and comment lines are neither.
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
       "chrome-extension://abcdefgh\n"
       "https://my_host.xn--fsqu00a.example.\n",
       {"https://sign.example", "http://a.example", "http://a.example:443", "https://b.example:80", "http://[::1]:8080",
        "http://127.0.0.1:29998", "null", "chrome-extension://abcdefgh", "https://my_host.xn--fsqu00a.example."},
       {}},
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
       "https://sign.example:https\n"
       "https://sign.example/checkout\n"
       "https://sign.example?page=1\n"
       "https://sign.example//\n"
       "\xEF\xBB\xBFhttps://sign.example\n",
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
        {14, Fault::kBadPort},
        {15, Fault::kMoreThanOrigin},
        {16, Fault::kMoreThanOrigin},
        {17, Fault::kMoreThanOrigin},
        {18, Fault::kNotAnOrigin}}},  // a byte-order mark counts only at the start of the file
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
    ASSERT_EQ(list.skipped.size(), 1u) << c.line;
    EXPECT_EQ(list.skipped[0].text, c.shown);
  }
}

}  // namespace
}  // namespace qz::http
