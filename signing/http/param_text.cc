/*
 * Turns raw parameter text into decoded strings and numbers. UrlDecode does the decoding, and
 * UrlDecodeText and UrlDecodeUtf8Text size its buffer and trim the result. The number readers do
 * no URL decoding; they ignore whatever follows the number and give 0 when there is none. Ranges
 * are checked before narrowing, because converting an out-of-range double to an integer is
 * undefined in C++.
 */
#include "signing/http/param_text.h"

#include <locale.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "base/utf.h"

namespace qz::http {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// The number readers stop at the first NUL, as on a C string.
std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// strtod in the "C" locale, whatever locale the program has set.
double CStrtod(std::string_view text) {
  // Created once on first use and kept for the life of the program.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  // strtod_l needs a terminator, which a view does not guarantee.
  const std::string copy(UpToNul(text));
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

// Skips blanks and a sign; returns whether the sign was "-".
bool SkipBlanksAndSign(std::string_view text, size_t& i) {
  while (i < text.size() && IsCSpace(text[i])) ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return text[i++] == '-';
  return false;
}

}  // namespace

size_t UrlDecode(char* out, size_t out_size, std::string_view input) {
  if (out_size == 0) return 0;
  size_t n = 0;
  // Keeps one byte free for the terminator. Each step writes at most one byte, so the output is
  // never longer than the input.
  for (size_t i = 0; i < input.size() && n + 1 < out_size;) {
    const char c = input[i];
    if (c == '+') {
      out[n++] = ' ';
      ++i;
    } else if (c == '%') {
      if (input.size() - i < 3) {
        ++i;
        continue;
      }
      const int high = HexDigit(input[i + 1]);
      const int low = HexDigit(input[i + 2]);
      // "%41" gives 4 * 16 + 1 = 65, "A". With a bad digit all three characters are consumed:
      // "%4G" leaves just "%".
      out[n++] = (high < 0 || low < 0) ? '%' : static_cast<char>(high * 16 + low);
      i += 3;
    } else {
      out[n++] = c;
      ++i;
    }
  }
  out[n] = '\0';
  return n;
}

std::string UrlDecodeText(std::string_view input, size_t limit) {
  std::string out(std::min(input.size(), limit) + 1, '\0');
  // Cut in place at the first NUL: a copy would cost as much again as the
  // decoding of a body-sized value.
  UrlDecode(out.data(), out.size(), input);
  // The terminator UrlDecode wrote guarantees a hit; a decoded "%00" ends the text earlier.
  out.resize(out.find('\0'));
  return out;
}

std::string UrlDecodeUtf8Text(std::string_view input, size_t limit) {
  // The extra byte shows whether the text is too long and whether the cut falls inside a
  // character. With limit 4, "abc" and a three-byte character step back from 4 to 3, leaving
  // "abc".
  std::string text = UrlDecodeText(input, limit + 1);
  if (text.size() <= limit) return text;
  size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text;
}

std::u16string Utf8ToCString(std::string_view utf8) {
  return base::Utf8ToUtf16(UpToNul(utf8));
}

uint32_t ParseUnsignedParam(std::string_view text) {
  const double value = std::trunc(CStrtod(text));
  // Written as a negation so that NaN, which fails every comparison, also gives 0.
  if (!(value > -0x1p63 && value < 0x1p63)) return 0;
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

int32_t ParseSignedParam(std::string_view text) {
  const double value = std::trunc(CStrtod(text));
  if (!(value >= INT32_MIN && value <= INT32_MAX)) return INT32_MIN;
  return static_cast<int32_t>(value);
}

uint32_t ParseHexParam(std::string_view text) {
  text = UpToNul(text);
  size_t i = 0;
  const bool negative = SkipBlanksAndSign(text, i);
  // "0x" is skipped only when a hexadecimal digit follows; otherwise "0xg" reads as its leading 0.
  if (text.size() - i >= 3 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(text[i + 2]) >= 0) {
    i += 2;
  }
  uint64_t value = 0;
  for (; i < text.size() && HexDigit(text[i]) >= 0; ++i) {
    value = value * 16 + HexDigit(text[i]);
    // Checked at each digit, so the 64-bit value cannot overflow. Saturation ignores the sign.
    if (value > UINT32_MAX) return UINT32_MAX;
  }
  const auto low = static_cast<uint32_t>(value);
  return negative ? 0u - low : low;
}

int32_t ParseDecimalInt(std::string_view text) {
  text = UpToNul(text);
  size_t i = 0;
  const bool negative = SkipBlanksAndSign(text, i);
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Lets 2147483648 through, because with a minus sign it is INT32_MIN; larger values stop here
    // and are clamped below.
    if (value > int64_t{INT32_MAX} + 1) break;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

}  // namespace qz::http
