// Conversions between UTF-8 and UTF-16.
//
// Both directions are total: malformed input never fails, it is replaced by
// U+FFFD, one replacement per maximal invalid subpart as Unicode recommends
// (and as browsers decode). In UTF-8 that covers bad lead and continuation
// bytes, overlong forms, encoded surrogates, code points above U+10FFFF and
// sequences cut short; in UTF-16 it covers unpaired surrogates.
#ifndef QZ_BASE_UTF_H_
#define QZ_BASE_UTF_H_

#include <string>
#include <string_view>

namespace qz::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace qz::base

#endif  // QZ_BASE_UTF_H_
