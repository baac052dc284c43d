/*
 * Runs one table through Base64Encode, Base64Length and AppendBase64, covering empty input and
 * every padding length.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::base {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
    EXPECT_EQ(Base64Length(c.in.size()), c.out.size()) << c.in;
    // The existing prefix shows that appending starts after the old text and leaves it intact.
    std::string appended = "data:,";
    AppendBase64(appended, std::span(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size()));
    EXPECT_EQ(appended, "data:," + c.out) << c.in;
  }
}

}  // namespace
}  // namespace qz::base
