// Feeds arbitrary bytes to the text decoders as UTF-8, GBK and UTF-16, and
// checks that whatever they make of it converts back without loss.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/gbk.h"
#include "base/utf.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const std::u16string from_utf8 = qz::base::Utf8ToUtf16(bytes);
  Check(from_utf8.size() <= size);
  Check(qz::base::Utf8ToUtf16(qz::base::Utf16ToUtf8(from_utf8)) == from_utf8);

  const std::u16string from_gbk = qz::base::GbkToUtf16(bytes);
  Check(from_gbk.size() <= size);
  Check(qz::base::Utf8ToUtf16(qz::base::Utf16ToUtf8(from_gbk)) == from_gbk);
  qz::base::Utf16ToGbk(from_gbk);

  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  // Each unpaired surrogate becomes one U+FFFD, so the length survives.
  Check(qz::base::Utf8ToUtf16(qz::base::Utf16ToUtf8(units)).size() == units.size());
  qz::base::Utf16ToGbk(units);
  return 0;
}
