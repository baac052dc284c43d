// Conversions between GBK, the code page of the system's "ANSI" text (CP936),
// and UTF-8 / UTF-16, for bytes that go to or come from a device or a peer.
//
// Never fails: characters GBK cannot represent (and unpaired surrogates)
// become '?', one per character, as the Windows conversion does; invalid or
// truncated GBK sequences, and byte pairs that have no mapping, become U+FFFD.
// Byte 0x80 is the euro sign, as in CP936. Safe to call from any thread.
#ifndef QZ_BASE_GBK_H_
#define QZ_BASE_GBK_H_

#include <string>
#include <string_view>

namespace qz::base {

std::string Utf16ToGbk(std::u16string_view utf16);
std::string Utf8ToGbk(std::string_view utf8);
std::u16string GbkToUtf16(std::string_view gbk);
std::string GbkToUtf8(std::string_view gbk);

}  // namespace qz::base

#endif  // QZ_BASE_GBK_H_
