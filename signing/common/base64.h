// The signing program's reader of Base64 text (sign data and the background
// picture sent by a page); what it sends is encoded by base::Base64Encode.
#ifndef QZ_SIGNING_COMMON_BASE64_H_
#define QZ_SIGNING_COMMON_BASE64_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::signing {

// Lenient decoder: skips CR and LF, reads a blank as "+", and stops quietly at
// "=" or at the first other byte outside the alphabet. A blank is never
// Base64: every parameter value is URL-decoded, which turns the "+" of Base64
// sent raw (in JSON or multipart, say) into one. A trailing group of k
// characters gives k - 1 bytes, so a single left-over character gives nothing.
std::vector<uint8_t> Base64DecodeString(std::string_view text);

}  // namespace qz::signing

#endif  // QZ_SIGNING_COMMON_BASE64_H_
