/*
 * Decodes Base64 through a 256-entry table built at compile time. The table gives a byte's 6-bit
 * value or a mark to skip it or stop; the loop packs four values into 24 bits and writes them as
 * three bytes.
 */
#include "signing/common/base64.h"

#include <array>

namespace qz::signing {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkip = -2;
constexpr int8_t kStop = -1;

constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = kStop;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  // Must follow the alphabet loop, which gives "+" its value.
  table[' '] = table['+'];
  table['\r'] = kSkip;
  table['\n'] = kSkip;
  return table;
}

constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::vector<uint8_t> Base64DecodeString(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int collected = 0;
  for (const char c : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const int8_t value = kDecode[static_cast<uint8_t>(c)];
    if (value == kSkip) continue;
    if (value == kStop) break;
    // "YWJj" gives 24, 22, 9, 35, which pack into 0x616263, "abc".
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++collected == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      collected = 0;
    }
  }
  // k left-over characters carry k - 1 whole bytes.
  if (collected >= 2) {
    // Moves the bits to where a full group has them: "YWI" becomes 0x616200, and its top two bytes
    // are "ab".
    group <<= 6 * (4 - collected);
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (collected == 3) out.push_back(static_cast<uint8_t>(group >> 8));
  }
  return out;
}

}  // namespace qz::signing
