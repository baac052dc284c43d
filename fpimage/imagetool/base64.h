// The Base64 text that carries whole image files across the library's
// interface: standard alphabet, "=" padding, no line breaks. Strict on
// purpose: a text whose length is not a multiple of 4 or that holds any other
// character is refused.
#ifndef QZ_FPIMAGE_IMAGETOOL_BASE64_H_
#define QZ_FPIMAGE_IMAGETOOL_BASE64_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qz::imagetool {

// Encodes `count` bytes into `text`, 4 characters for every 3 bytes with "="
// padding at the end. Returns 1; -1 when a pointer is missing, and -1 with an
// empty text when `count` is 0 or less.
int Base64Encode(const uint8_t* bytes, int32_t count, std::string* text);

// Bytes `bytes` must offer to decode `text`: 3 per group of 4 characters and
// one for the zero written after them.
size_t Base64DecodeCapacity(std::string_view text);

// Decodes `text` group by group into `bytes` and returns the number of bytes
// decoded. Decoding stops at the first group with "=" in its third or fourth
// place; whatever follows it is ignored. After the decoded bytes come the
// padding group's leftover bits as a byte (when it has one) and a zero.
// Returns -1, with bytes[0] set to 0, when the text is empty, its length is
// not a multiple of 4, a group holds a character outside the alphabet or
// starts with "=" in its first or second place, or `bytes` is smaller than
// Base64DecodeCapacity(text).
int Base64Decode(std::string_view text, std::span<uint8_t> bytes);

}  // namespace qz::imagetool

#endif  // QZ_FPIMAGE_IMAGETOOL_BASE64_H_
