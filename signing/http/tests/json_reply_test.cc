#include "signing/http/json_reply.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qz::http {
namespace {

// Escaped one byte at a time, as JSON asks.
std::string Expected(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20) {
      out += c;
    } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      out += c == '\b' ? "\\b" : c == '\f' ? "\\f" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    }
  }
  return out;
}

// Long text is looked at 8 bytes at a time: each byte that needs an escape,
// and the bytes beside those values that need none, at every offset of a
// 24-byte run and alone at its end.
TEST(JsonEscapeTest, EscapesEveryByteThatNeedsItAtAnyOffset) {
  const std::string bytes = std::string("\"\\\x01\x1f\n\t") + std::string(1, '\0') + " !#[]\x7f\x80\xff";
  for (const char c : bytes) {
    for (size_t at = 0; at <= 24; ++at) {
      std::string text(24, 'A');
      if (at < 24) {
        text[at] = c;
      } else {
        text += c;
      }
      EXPECT_EQ(JsonEscape(text), Expected(text)) << "byte " << static_cast<int>(static_cast<unsigned char>(c))
                                                   << " at " << at;
    }
  }
  const std::string every = [] {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all + all;
  }();
  EXPECT_EQ(JsonEscape(every), Expected(every));
}

}  // namespace
}  // namespace qz::http
