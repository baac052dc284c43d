#include "signing/http/origin_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "base/utf.h"

namespace qz::http {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool IsLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsSchemeChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
}
bool IsNameChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '-' || c == '.' || c == '_';
}
bool IsAddressChar(char c) {
  return IsHexDigit(c) || c == ':' || c == '.';
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

struct LeadingOrigin {
  std::string origin;  // empty when there is none
  OriginLineFault fault = OriginLineFault::kNotAnOrigin;
  std::string_view rest;  // what follows the origin
};

LeadingOrigin ReadLeadingOrigin(std::string_view url) {
  LeadingOrigin read;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return read;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (!IsLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return read;

  const size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  const std::string_view authority = url.substr(scheme_end + 3, authority_end - (scheme_end + 3));
  if (std::any_of(authority.begin(), authority.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    read.fault = OriginLineFault::kHostNotAscii;
    return read;
  }
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return read;
    host = authority.substr(0, close + 1);
    if (close == 1 || !std::all_of(host.begin() + 1, host.end() - 1, IsAddressChar)) return read;
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return read;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar)) return read;
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }

  read.origin = Lowered(scheme) + "://" + Lowered(host);
  if (!port.empty()) {
    port.remove_prefix(1);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      read.origin.clear();
      read.fault = OriginLineFault::kBadPort;
      return read;
    }
    const bool default_port =
        (number == 80 && read.origin.starts_with("http:")) || (number == 443 && read.origin.starts_with("https:"));
    if (!default_port) read.origin += ":" + std::to_string(number);
  }
  read.rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
  return read;
}

std::string Shown(std::string_view line) {
  std::string shown = base::Utf16ToUtf8(base::Utf8ToUtf16(line));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (shown.size() > kShownLineBytes) {
    size_t cut = kShownLineBytes;
    while ((static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
    shown += "...";
  }
  return shown;
}

}  // namespace

std::string OriginOf(std::string_view url) {
  return ReadLeadingOrigin(Trimmed(url)).origin;
}

std::string_view Describe(OriginLineFault fault) {
  switch (fault) {
    case OriginLineFault::kNotAnOrigin:
      return "not an origin; write scheme://host or scheme://host:port";
    case OriginLineFault::kHostNotAscii:
      return "a host not in ASCII; write it in its punycode form (xn--...), as browsers send it";
    case OriginLineFault::kBadPort:
      return "a port must be a number from 1 to 65535";
    case OriginLineFault::kMoreThanOrigin:
      return "a path or query after the origin; write only scheme://host or scheme://host:port";
  }
  return {};
}

OriginList ReadOriginList(std::string_view text) {
  OriginList list;
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const std::string_view line = Trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    if (Lowered(line) == kOpaqueOrigin) {
      list.origins.emplace_back(kOpaqueOrigin);
      continue;
    }
    LeadingOrigin read = ReadLeadingOrigin(line);
    if (!read.origin.empty() && read.rest != "" && read.rest != "/") {
      read.origin.clear();
      read.fault = OriginLineFault::kMoreThanOrigin;
    }
    if (read.origin.empty()) {
      list.skipped.push_back({number, Shown(Trimmed(raw)), read.fault});
    } else {
      list.origins.push_back(std::move(read.origin));
    }
  }
  return list;
}

}  // namespace qz::http
