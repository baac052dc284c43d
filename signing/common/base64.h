// Base64 with the standard alphabet, "=" padding and no line breaks, as the
// signing program uses it for images, sign data and the background picture.
#ifndef QZ_SIGNING_COMMON_BASE64_H_
#define QZ_SIGNING_COMMON_BASE64_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::signing {

// Every 3 bytes give 4 characters; a last group of 1 or 2 bytes is padded with
// "==" or "=". Empty input gives empty text.
std::string Base64EncodeString(std::span<const uint8_t> bytes);
inline std::string Base64EncodeString(std::string_view bytes) {
  return Base64EncodeString(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// Lenient decoder: skips CR and LF, and stops quietly at "=" or at the first
// byte outside the alphabet (a "+" that URL decoding turned into a blank ends
// the data there). A trailing group of k characters gives k - 1 bytes, so a
// single left-over character gives nothing.
std::vector<uint8_t> Base64DecodeString(std::string_view text);

}  // namespace qz::signing

#endif  // QZ_SIGNING_COMMON_BASE64_H_
