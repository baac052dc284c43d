/*
 * Checks how recognised candidates become one UTF-8 text: each one taken is followed by a blank,
 * and the joined text is cut at a fixed length.
 */
#include "signing/window/line_recognizer.h"

#include <gtest/gtest.h>

namespace qz::window {
namespace {

TEST(JoinCandidatesTest, JoinsTheFirstCandidatesEachWithABlank) {
  const std::vector<std::u16string> three = {u"ab", u"cd", u"ef"};
  EXPECT_EQ(JoinCandidates(three, 3), "ab cd ef ");
  EXPECT_EQ(JoinCandidates(three, 10), "ab cd ef ");
  EXPECT_EQ(JoinCandidates(three, 1), "ab ");
  EXPECT_EQ(JoinCandidates(three, 0), "");
  EXPECT_EQ(JoinCandidates({}, 3), "");
  EXPECT_EQ(JoinCandidates({u"张三", u"张山"}, 2), "张三 张山 ");
}

TEST(JoinCandidatesTest, StopsAfterThirtyTwoUnits) {
  const std::vector<std::u16string> long_ones(10, std::u16string(12, u'x'));
  const std::string text = JoinCandidates(long_ones, 10);
  // Two candidates with their blanks fill 26 units, so 6 units of the third fit.
  EXPECT_EQ(text, std::string(12, 'x') + " " + std::string(12, 'x') + " " + std::string(6, 'x'));
}

}  // namespace
}  // namespace qz::window
