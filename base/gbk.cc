#include "base/gbk.h"

#include <errno.h>
#include <iconv.h>

#include <algorithm>
#include <cstdint>

#include "base/utf.h"

namespace qz::base {
namespace {

// glibc's CP936 is its GBK converter, which maps 0x80 to the euro sign.
constexpr char kGbk[] = "CP936";
constexpr char kUtf16[] = "UTF-16LE";

// An iconv descriptor for one direction. iconv descriptors carry state and
// must not be shared between threads, so each thread keeps its own.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (valid()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;

  bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// What to do with a sequence iconv rejected: the bytes to emit in its place
// and how many input bytes it spans.
struct Replacement {
  std::string_view bytes;
  size_t skip;
};

// Converts `in` with `cd`. `replace(rest)` is asked about each sequence at the
// start of `rest` that iconv cannot convert (or that is cut short by the end of
// the input). Without a converter every sequence is handed to `replace`.
template <typename Replace>
std::string Convert(const Iconv& cd, std::string_view in, size_t out_hint, Replace replace) {
  std::string out(out_hint + 16, '\0');
  size_t written = 0;
  auto append = [&](std::string_view bytes) {
    if (out.size() - written < bytes.size()) out.resize(out.size() * 2 + bytes.size());
    out.replace(written, bytes.size(), bytes);
    written += bytes.size();
  };
  if (cd.valid()) iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);

  while (!in.empty()) {
    if (!cd.valid()) {
      const Replacement r = replace(in);
      append(r.bytes);
      in.remove_prefix(r.skip);
      continue;
    }
    char* in_ptr = const_cast<char*>(in.data());
    size_t in_left = in.size();
    char* out_ptr = out.data() + written;
    size_t out_left = out.size() - written;
    const size_t result = iconv(cd.get(), &in_ptr, &in_left, &out_ptr, &out_left);
    const int error = errno;
    written = out_ptr - out.data();
    in.remove_prefix(in.size() - in_left);
    if (result != static_cast<size_t>(-1)) break;
    if (error == E2BIG) {
      out.resize(out.size() * 2);
    } else if (error == EILSEQ || error == EINVAL) {
      const Replacement r = replace(in);
      append(r.bytes);
      in.remove_prefix(r.skip);
    } else {
      break;
    }
  }
  out.resize(written);
  return out;
}

const Iconv& Utf16ToGbkConverter() {
  thread_local const Iconv converter(kGbk, kUtf16);
  return converter;
}

const Iconv& GbkToUtf16Converter() {
  thread_local const Iconv converter(kUtf16, kGbk);
  return converter;
}

bool IsGbkLead(uint8_t b) {
  return b >= 0x81 && b <= 0xFE;
}
bool IsGbkTrail(uint8_t b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

uint16_t Utf16UnitAt(std::string_view le_bytes, size_t unit) {
  return static_cast<uint8_t>(le_bytes[2 * unit]) | static_cast<uint8_t>(le_bytes[2 * unit + 1]) << 8;
}

}  // namespace

std::string Utf16ToGbk(std::u16string_view utf16) {
  std::string le_bytes;
  le_bytes.reserve(utf16.size() * 2);
  for (char16_t u : utf16) {
    le_bytes.push_back(static_cast<char>(u & 0xFF));
    le_bytes.push_back(static_cast<char>(u >> 8));
  }
  return Convert(Utf16ToGbkConverter(), le_bytes, utf16.size(), [](std::string_view rest) {
    const bool pair =
        rest.size() >= 4 && (Utf16UnitAt(rest, 0) & 0xFC00) == 0xD800 && (Utf16UnitAt(rest, 1) & 0xFC00) == 0xDC00;
    return Replacement{"?", std::min(rest.size(), size_t{pair ? 4u : 2u})};
  });
}

std::string Utf8ToGbk(std::string_view utf8) {
  return Utf16ToGbk(Utf8ToUtf16(utf8));
}

std::u16string GbkToUtf16(std::string_view gbk) {
  const std::string le_bytes = Convert(GbkToUtf16Converter(), gbk, gbk.size(), [](std::string_view rest) {
    const bool pair =
        rest.size() >= 2 && IsGbkLead(static_cast<uint8_t>(rest[0])) && IsGbkTrail(static_cast<uint8_t>(rest[1]));
    return Replacement{"\xFD\xFF", pair ? 2u : 1u};
  });
  std::u16string out(le_bytes.size() / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(Utf16UnitAt(le_bytes, i));
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  return Utf16ToUtf8(GbkToUtf16(gbk));
}

}  // namespace qz::base
