#include "signing/common/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/base64.h"
#include "testing/mutator.h"

namespace qz::signing {
namespace {

std::string Decoded(std::string_view text) {
  auto bytes = Base64DecodeString(text);
  return std::string(bytes.begin(), bytes.end());
}

TEST(Base64Test, DecodesLeniently) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"YWI=", "ab"},
      {"YW\r\nI=", "ab"},                // CR and LF are skipped
      {"YWJj+YWJj", "abc\xf9\x85\x89"},  // "+" is in the alphabet; the lone "j" gives nothing
      {"YWJj YWJj", "abc\xf9\x85\x89"},  // a blank is a "+" that URL decoding made
      {"YWJj\tYWJj", "abc"},             // other bytes outside the alphabet end the data
      {"Y", ""},                         // one left-over character gives nothing
      {"YQ", "a"},                       // unpadded tail: k characters give k - 1 bytes
      {"YWI", "ab"},
      {"YQ==YWJj", "a"},            // "=" ends the data
      {"YWJj\xc3\xa9YWJj", "abc"},  // bytes >= 0x80 are outside the alphabet
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Decoded(c.in), c.out) << c.in;
}

TEST(Base64Test, RoundTripsEveryLengthAndByte) {
  std::mt19937 rng(7);
  for (size_t len = 0; len < 300; ++len) {
    std::vector<uint8_t> bytes(len);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_EQ(Base64DecodeString(base::Base64Encode(bytes)), bytes) << "length " << len;
  }
}

TEST(Base64Test, SeededRandomInputDecodesWithinBounds) {
  testing::Mutator mutator(20261217);
  const std::string sample = base::Base64Encode("signature data \x01\x02\x03\xff");
  const std::vector<uint8_t> seed(sample.begin(), sample.end());
  for (int i = 0; i < 5000; ++i) {
    const auto input = i % 4 == 0 ? mutator.RandomBytes(512) : mutator.Mutate(seed);
    const std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    EXPECT_LE(Base64DecodeString(text).size(), input.size() * 3 / 4);
  }
}

}  // namespace
}  // namespace qz::signing
