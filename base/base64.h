// The Base64 encoder: standard alphabet, "=" padding, no line breaks. Every
// module that sends bytes as Base64 text (images, sign data, the image tool's
// files) encodes with it; the readers of Base64 text keep their own decoders,
// because each side's rules for what it accepts differ.
#ifndef QZ_BASE_BASE64_H_
#define QZ_BASE_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz::base {

// Every 3 bytes give 4 characters; a last group of 1 or 2 bytes is padded with
// "==" or "=". Empty input gives empty text.
std::string Base64Encode(std::span<const uint8_t> bytes);

// The length of the text Base64Encode gives for `byte_count` bytes.
constexpr size_t Base64Length(size_t byte_count) { return (byte_count + 2) / 3 * 4; }

// Base64Encode appended to `out`, written in place.
void AppendBase64(std::string& out, std::span<const uint8_t> bytes);
inline std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace qz::base

#endif  // QZ_BASE_BASE64_H_
