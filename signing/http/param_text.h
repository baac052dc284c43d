// Conversions of request parameter text: URL decoding, UTF-8 to UTF-16, and
// the C library's number readers with the results a 32-bit Windows build
// gives, defined for every input (no overflow, no locale).
#ifndef QZ_SIGNING_HTTP_PARAM_TEXT_H_
#define QZ_SIGNING_HTTP_PARAM_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qz::http {

// Decodes `input` into `out` (of `out_size` bytes, the terminator included)
// and NUL-terminates it: "+" gives a blank, "%" and two hexadecimal digits give
// their byte, "%" and two other characters give "%", a "%" with fewer than two
// characters after it is dropped. Stops when the output is full. Returns the
// number of bytes written before the terminator.
size_t UrlDecode(char* out, size_t out_size, std::string_view input);

// UrlDecode into a buffer of `limit` bytes or sized from the input, whichever
// is smaller, so nothing else is cut; like the C string it stands for, the
// result ends at the first decoded NUL byte.
std::string UrlDecodeText(std::string_view input, size_t limit = SIZE_MAX);

// UrlDecodeText of UTF-8 text cut to at most `limit` bytes without splitting
// a character: a sequence the cut would split is dropped whole.
std::string UrlDecodeUtf8Text(std::string_view input, size_t limit);

// UTF-8 to UTF-16 up to the first NUL; invalid sequences become U+FFFD.
std::u16string Utf8ToCString(std::string_view utf8);

// strtod of the text, truncated toward zero to 64 bits, low 32 bits; NaN and
// values beyond the 64-bit range give 0 (the x86 conversion's result).
uint32_t ParseUnsignedParam(std::string_view text);

// strtod of the text, truncated toward zero to 32 bits; NaN and values beyond
// the 32-bit range give INT32_MIN.
int32_t ParseSignedParam(std::string_view text);

// strtoul base 16 with a 32-bit unsigned long: leading blanks, a sign and
// "0x" allowed; beyond 32 bits saturates at 0xFFFFFFFF; "-n" gives 2^32 - n.
uint32_t ParseHexParam(std::string_view text);

// atoi with a 32-bit int; overflow saturates at INT32_MAX or INT32_MIN.
int32_t ParseDecimalInt(std::string_view text);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_PARAM_TEXT_H_
