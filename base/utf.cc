/*
 * Converts text one code point at a time. Utf8ToUtf16 decodes a code point with DecodeUtf8, which
 * moves the shared position forward, and appends it as one or two units. Utf16ToUtf8 joins
 * surrogate pairs itself and appends one to four bytes. Errors are settled where a code point is
 * read, so the append helpers assume a valid value and check nothing.
 */
#include "base/utf.h"

#include <cstdint>

namespace qz::base {
namespace {

bool IsContinuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}

// Decodes one code point at `in[*pos]` and advances past it. An invalid
// sequence yields U+FFFD and advances past its maximal invalid subpart only,
// so the byte that broke the sequence is decoded afresh.
char32_t DecodeUtf8(std::string_view in, size_t* pos) {
  // The caller must make sure `*pos` is inside the input. The position moves past the lead before
  // any return, so even a bad byte makes progress and the caller's loop ends.
  const uint8_t lead = static_cast<uint8_t>(in[*pos]);
  ++*pos;
  if (lead < 0x80) return lead;

  int trailing;
  char32_t cp;
  // Only the second byte can have a narrower range than 80 to BF; four leads tighten it below.
  uint8_t second_min = 0x80;
  uint8_t second_max = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms of values below U+0080.
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    cp = lead & 0x0F;
    // E0 9F BF would be U+07FF, which fits in two bytes, so the second byte must be at least A0.
    if (lead == 0xE0) second_min = 0xA0;  // overlong
    // ED A0 80 would be U+D800, the first surrogate.
    if (lead == 0xED) second_max = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;  // overlong
    // F4 90 80 80 would be 0x110000, one past the last code point.
    if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
  } else {
    return kReplacementCharacter;
  }

  for (int i = 0; i < trailing; ++i) {
    if (*pos >= in.size()) return kReplacementCharacter;
    const uint8_t b = static_cast<uint8_t>(in[*pos]);
    const bool in_range = i == 0 ? (b >= second_min && b <= second_max) : IsContinuation(b);
    if (!in_range) return kReplacementCharacter;
    // Each byte adds six bits. For E5 AE 8B, cp goes from 5 to 0x16E to 0x5B8B.
    cp = (cp << 6) | (b & 0x3F);
    ++*pos;
  }
  return cp;
}

void AppendUtf16(char32_t cp, std::u16string* out) {
  if (cp < 0x10000) {
    out->push_back(static_cast<char16_t>(cp));
  } else {
    // The offset fits in 20 bits, ten for each half. U+10FFFF leaves 0xFFFFF, which gives DBFF and
    // DFFF.
    cp -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9. The longer forms cut off six bits at a time in
    // the same way.
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // No sequence decodes to more units than it has bytes, so this is enough for the whole result.
  out.reserve(utf8.size());
  size_t pos = 0;
  while (pos < utf8.size()) AppendUtf16(DecodeUtf8(utf8, &pos), &out);
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  // A single unit needs at most three bytes, and a pair needs four for its two units.
  out.reserve(utf16.size() * 3);
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t u = utf16[i];
    // The bounds check comes before the look at the next unit, so a high surrogate at the end
    // falls to the replacement branch.
    if (IsHighSurrogate(u) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      AppendUtf8(0x10000 + ((char32_t{u} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00), &out);
      ++i;
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      AppendUtf8(kReplacementCharacter, &out);
    } else {
      AppendUtf8(u, &out);
    }
  }
  return out;
}

}  // namespace qz::base
