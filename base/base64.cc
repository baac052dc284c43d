/*
 * Grows the output once to its final length and then fills it through a raw pointer, three input
 * bytes to four characters at a time; Base64Encode is the same append onto an empty string.
 */
#include "base/base64.h"

namespace qz::base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void AppendBase64(std::string& out, std::span<const uint8_t> bytes) {
  const size_t start = out.size();
  out.resize(start + Base64Length(bytes.size()));
  char* p = out.data() + start;
  const uint8_t* in = bytes.data();
  const uint8_t* const whole_end = in + bytes.size() / 3 * 3;
  for (; in != whole_end; in += 3, p += 4) {
    const uint32_t v = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = kAlphabet[(v >> 6) & 63];
    p[3] = kAlphabet[v & 63];
  }
  const size_t rest = bytes.size() % 3;
  if (rest > 0) {
    // For "ab", v is 0x616200, whose top three 6-bit groups are 24, 22 and 8, giving "YWI" and one
    // "=".
    uint32_t v = uint32_t{in[0]} << 16;
    if (rest == 2) v |= uint32_t{in[1]} << 8;
    p[0] = kAlphabet[v >> 18];
    p[1] = kAlphabet[(v >> 12) & 63];
    p[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    p[3] = '=';
  }
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  AppendBase64(out, bytes);
  return out;
}

}  // namespace qz::base
