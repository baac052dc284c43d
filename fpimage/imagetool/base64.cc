/*
 * Turns bytes into Base64 text and back. Encoding checks its arguments and leaves the work to
 * base::Base64Encode, while decoding is done here, four characters at a time. Base64DecodeCapacity
 * sets the room the decoder insists on before it writes any decoded byte, so the loop needs no
 * further bounds checks.
 */
#include "fpimage/imagetool/base64.h"

#include <climits>

#include "base/base64.h"

namespace qz::imagetool {
namespace {

constexpr int kInvalid = -1;
constexpr int kPad = 61;  // the value of '9' too: only the character tells them apart

int ValueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  return kInvalid;
}

int Refuse(std::span<uint8_t> bytes) {
  if (!bytes.empty()) bytes[0] = 0;
  return -1;
}

}  // namespace

int Base64Encode(const uint8_t* bytes, int32_t count, std::string* text) {
  if (bytes == nullptr || text == nullptr) return -1;
  text->clear();
  if (count <= 0) return -1;
  *text = base::Base64Encode(std::span(bytes, static_cast<size_t>(count)));
  return 1;
}

size_t Base64DecodeCapacity(std::string_view text) {
  return text.size() / 4 * 3 + 1;
}

int Base64Decode(std::string_view text, std::span<uint8_t> bytes) {
  // The INT_MAX limit exists because the byte count is returned as an int.
  if (text.empty() || text.size() % 4 != 0 || text.size() / 4 * 3 > static_cast<size_t>(INT_MAX) ||
      bytes.size() < Base64DecodeCapacity(text)) {
    return Refuse(bytes);
  }
  size_t count = 0;
  for (size_t g = 0; g < text.size(); g += 4) {
    int v[4];
    for (int k = 0; k < 4; ++k) {
      v[k] = ValueOf(text[g + k]);
      // Groups decoded before a refusal stay in the buffer; only bytes[0] is cleared.
      if (v[k] == kInvalid || (k < 2 && text[g + k] == '=')) return Refuse(bytes);
    }
    // The casts keep the low 8 bits. "TWFu" has the values 19, 22, 5, 46: 19*4+1 = 77, 22*16+1 =
    // 353, kept as 97, and 5*64+46 = 366, kept as 110.
    bytes[count++] = static_cast<uint8_t>(v[0] * 4 + v[1] / 16);
    if (text[g + 2] == '=') {
      bytes[count] = static_cast<uint8_t>(v[1] * 16);
      bytes[count + 1] = 0;
      return static_cast<int>(count);
    }
    bytes[count++] = static_cast<uint8_t>(v[1] * 16 + v[2] / 4);
    if (text[g + 3] == '=') {
      bytes[count] = static_cast<uint8_t>(v[2] * 64);
      // For "TWE=" this is bytes[3], the last of the 4 bytes required.
      bytes[count + 1] = 0;
      return static_cast<int>(count);
    }
    bytes[count++] = static_cast<uint8_t>(v[2] * 64 + v[3]);
  }
  bytes[count] = 0;
  return static_cast<int>(count);
}

}  // namespace qz::imagetool
