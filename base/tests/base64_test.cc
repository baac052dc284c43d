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
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qz::base
