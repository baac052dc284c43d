/*
 * Turns a URL or the text of an origin list into origins in one spelling that compare equal as
 * text, and words a log line for what it cannot take whole. ReadLeadingOrigin is the parser behind
 * both entry points: OriginOf keeps only its origin, while ReadOriginList runs it on a line after
 * cutting comments and looking for invisible characters, then checks the scheme and numeric hosts.
 * What fails becomes a note with a fault, which OriginListLogLines prints through Describe.
 * Nothing is kept between calls.
 */
#include "signing/http/origin_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/utf.h"

namespace qz::http {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The result is a view into the caller's text. Stripping "\r" lets files with CRLF line ends read
// the same; a no-break space is left in place, so FindInvisible can still report it.
std::string_view Trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Compares ASCII ranges directly, so the locale has no say and bytes of UTF-8 sequences are not
// letters.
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

// Labels of letters, digits, "-" and "_", each with a letter or digit; one
// "." may end the name (a fully qualified one).
bool IsHostName(std::string_view host) {
  // Only one final dot is dropped: "a.b." passes, but "a.." still leaves an empty last label and
  // fails.
  if (host.ends_with('.')) host.remove_suffix(1);
  for (;;) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (!std::any_of(label.begin(), label.end(), [](char c) { return IsLetter(c) || IsDigit(c); })) return false;
    if (dot == std::string_view::npos) return true;
    host.remove_prefix(dot + 1);
  }
}

// The bytes are what FindInvisible searches for, the code is what a note carries, and the name is
// what Describe prints.
struct InvisibleCharacter {
  std::string_view bytes;
  char32_t code;
  std::string_view name;
};

constexpr InvisibleCharacter kInvisibleCharacters[] = {
    {"\xEF\xBB\xBF", 0xFEFF, "a byte-order mark"},   {"\xC2\xA0", 0x00A0, "a no-break space"},
    {"\xC2\xAD", 0x00AD, "a soft hyphen"},          {"\xE2\x80\x8B", 0x200B, "a zero-width space"},
    {"\xE2\x80\x8C", 0x200C, "a zero-width non-joiner"}, {"\xE2\x80\x8D", 0x200D, "a zero-width joiner"},
    {"\xE2\x80\xAF", 0x202F, "a narrow no-break space"}, {"\xE2\x81\xA0", 0x2060, "a word joiner"},
    {"\xE3\x80\x80", 0x3000, "an ideographic space"},
};

// Whether a request's Origin header can carry `scheme`: a web page's, or a
// browser extension's page.
bool IsRequestScheme(std::string_view scheme) {
  // The comparison is exact, so the scheme must already be in lower case, as ReadLeadingOrigin
  // leaves it.
  return scheme == "http" || scheme == "https" || scheme == "chrome-extension" || scheme == "moz-extension";
}

// The first invisible character of `line`, or null.
const InvisibleCharacter* FindInvisible(std::string_view line) {
  const InvisibleCharacter* first = nullptr;
  size_t first_at = std::string_view::npos;
  for (const InvisibleCharacter& invisible : kInvisibleCharacters) {
    const size_t at = line.find(invisible.bytes);
    // npos is the largest size_t, so a character that is absent fails this test and the first one
    // found passes it. The winner is the earliest in the line, not in the table.
    if (at < first_at) {
      first_at = at;
      first = &invisible;
    }
  }
  return first;
}

std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// A caller tells success by a non-empty origin; the fault has meaning only without one. `rest`
// points into the text that was read, which must outlive it.
struct LeadingOrigin {
  std::string origin;  // empty when there is none
  std::string host;    // the origin's host, in lower case
  OriginLineFault fault = OriginLineFault::kNotAnOrigin;
  std::string_view rest;  // what follows the origin
};

LeadingOrigin ReadLeadingOrigin(std::string_view url) {
  LeadingOrigin read;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return read;
  const std::string_view scheme = url.substr(0, scheme_end);
  if (!IsLetter(scheme.front()) || !std::all_of(scheme.begin(), scheme.end(), IsSchemeChar)) return read;

  // Without a "/", "?" or "#" the end is npos, and the count computed from it is still large
  // enough for substr to take everything that remains.
  const size_t authority_end = url.find_first_of("/?#", scheme_end + 3);
  const std::string_view authority = url.substr(scheme_end + 3, authority_end - (scheme_end + 3));
  // Must come before the IsNameChar test, which would report a Unicode host as no origin at all
  // instead of pointing to punycode.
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
    // A closing bracket at index 1 means "[]", an empty address. The range leaves out both
    // brackets, which IsAddressChar does not accept.
    if (close == 1 || !std::all_of(host.begin() + 1, host.end() - 1, IsAddressChar)) return read;
    port = authority.substr(close + 1);
    if (!port.empty() && !port.starts_with(':')) return read;
  } else {
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    // A user name is refused here by its "@"; with a password, as in "user:pw@host", the text
    // after the colon is refused as a bad port.
    if (host.empty() || !std::all_of(host.begin(), host.end(), IsNameChar)) return read;
    if (!IsHostName(host)) {
      read.fault = OriginLineFault::kBadHost;
      return read;
    }
    port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }

  read.host = Lowered(host);
  read.origin = Lowered(scheme) + "://" + read.host;
  if (!port.empty()) {
    port.remove_prefix(1);
    uint32_t number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number == 0 || number > 65535) {
      // The origin was already built without the port, so it has to be cleared for callers to see
      // a failure.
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

// A part of a numeric host as a browser reads it: decimal, octal after a
// leading "0", hexadecimal after "0x" ("0x" alone is 0); values beyond 32
// bits read as 2^32. nullopt when the part is no number.
std::optional<uint64_t> HostNumber(std::string_view part) {
  if (part.empty()) return std::nullopt;
  uint64_t base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  uint64_t value = 0;
  for (const char c : part) {
    // Setting 0x20 lowers a hex letter. A character that is no digit yields the base itself, which
    // the next check refuses, as it does the 8 in "08", read as octal.
    const uint64_t digit = IsDigit(c)      ? static_cast<uint64_t>(c - '0')
                           : IsHexDigit(c) ? static_cast<uint64_t>((c | 0x20) - 'a' + 10)
                                           : base;
    if (digit >= base) return std::nullopt;
    // Capping at 2^32 on each step keeps the multiplication within 64 bits however long the part
    // is, and the cap is still too large for any part of an address.
    value = std::min(value * base + digit, uint64_t{1} << 32);
  }
  return value;
}

// The parts of a host split at ".", without the empty one a final "." leaves.
std::vector<std::string_view> HostParts(std::string_view host) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // At least one part remains, so callers may use back() without a check.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  return parts;
}

struct NumericHost {
  bool numeric = false;  // the host ends in a number, so a browser reads it as an IPv4 address
  std::string dotted;    // the address as a browser writes it; empty when it is none
};

// How a browser reads a host that ends in a number: as an IPv4 address of up
// to four parts, the last one filling the bytes the others leave.
NumericHost ReadNumericHost(std::string_view host) {
  const std::vector<std::string_view> parts = HostParts(host);
  const std::string_view last = parts.back();
  NumericHost read;
  // A last part of digits alone counts even when HostNumber refuses it: "08" is no octal number,
  // yet the host is numeric and ends up with no dotted form.
  read.numeric = !last.empty() && (std::all_of(last.begin(), last.end(), IsDigit) || HostNumber(last));
  if (!read.numeric || parts.size() > 4) return read;
  uint64_t address = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::optional<uint64_t> number = HostNumber(parts[i]);
    const bool last_part = i + 1 == parts.size();
    // With n parts the last one fills 5 - n bytes. "127.1" has two, so its last part may go up to
    // 2^24 - 1; 127 is shifted by 24 bits, 1 is added, and the result is 127.0.0.1.
    const uint64_t room = last_part ? uint64_t{1} << (8 * (5 - parts.size())) : 256;
    if (!number || *number >= room) return read;
    address = last_part ? address + *number : address + (*number << (8 * (3 - i)));
  }
  read.dotted = std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
                std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
  return read;
}

std::string Shown(std::string_view line) {
  std::string shown = base::Utf16ToUtf8(base::Utf8ToUtf16(line));
  // Control characters inside the line, such as a tab, become "?" so that one note stays one line
  // of the log.
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  if (shown.size() > kShownLineBytes) {
    // Steps back from a continuation byte to the start of its character, so the cut does not split
    // one: with a three-byte character at bytes 99 to 101, the cut moves from 100 to 99.
    size_t cut = kShownLineBytes;
    while ((static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
    shown.resize(cut);
    shown += "...";
  }
  return shown;
}

}  // namespace

// Drops the fault and the rest. "null" has no "://" and gives an empty result, so callers must
// handle it themselves.
std::string OriginOf(std::string_view url) {
  return ReadLeadingOrigin(Trimmed(url)).origin;
}

// The wording for kNumericHost and kRestIgnored needs note.origin, and that for
// kInvisibleCharacter needs note.character.
std::string Describe(const OriginLineNote& note) {
  switch (note.fault) {
    case OriginLineFault::kNotAnOrigin:
      return "not an origin; write scheme://host or scheme://host:port";
    case OriginLineFault::kNotWebScheme:
      return "no page's request names this scheme; write http:// or https:// (or null for sandboxed pages and files)";
    case OriginLineFault::kBadHost:
      return "a host with an empty part or a part without a letter or digit; no page is served from it";
    case OriginLineFault::kHostNotAscii:
      return "a host not in ASCII; write it in its punycode form (xn--...), as browsers send it";
    case OriginLineFault::kBadPort:
      return "a port must be a number from 1 to 65535";
    case OriginLineFault::kInvisibleCharacter:
      for (const InvisibleCharacter& invisible : kInvisibleCharacters) {
        if (invisible.code != note.character) continue;
        // Holds four hex digits and the terminator; the codes in the table do not exceed FFFF.
        char code[8];
        std::snprintf(code, sizeof code, "%04X", static_cast<unsigned>(invisible.code));
        return "an invisible character, U+" + std::string(code) + " (" + std::string(invisible.name) +
               "); delete it, or write the line again";
      }
      return "an invisible character; write the line again";
    case OriginLineFault::kUtf16:
      return "the file is UTF-16 (it starts with a UTF-16 byte-order mark); save it as UTF-8";
    case OriginLineFault::kNumericHost:
      return "an address that browsers write as " + note.origin + "; write that";
    case OriginLineFault::kNotAnAddress:
      return "a host that ends in a number but is no IPv4 address; browsers refuse it";
    case OriginLineFault::kRestIgnored:
      return "allows " + note.origin + "; the path or query after the origin is ignored";
  }
  return {};
}

OriginList ReadOriginList(std::string_view text) {
  OriginList list;
  // Whether another line may be noted; the text of one that may not is not even made.
  const auto room = [&list] { return list.notes.size() < kNotedLines; };
  // The whole file counts as one skipped line with one note, so the log adds no "more line(s)"
  // entry for it.
  if (text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF")) {
    list.notes.push_back({1, {}, OriginLineFault::kUtf16, 0, {}});
    list.skipped = 1;
    return list;
  }
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  // Blank and comment lines advance the number too, so it matches what an editor shows.
  for (size_t number = 1; !text.empty(); ++number) {
    const size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // Adding 1 to npos would wrap to 0 and read the last line forever, hence the separate case.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The comment goes first, so that blanks before "#" are trimmed as well. A URL fragment is cut
    // the same way. `raw` stays whole for the note.
    const std::string_view line = Trimmed(raw.substr(0, raw.find('#')));
    if (line.empty()) continue;
    if (Lowered(line) == kOpaqueOrigin) {
      list.origins.emplace_back(kOpaqueOrigin);
      continue;
    }
    // Counts the line even when there is no room for its note; the log's closing tally depends on
    // that.
    const auto skip = [&](OriginLineFault fault, char32_t character = 0, std::string origin = {}) {
      ++list.skipped;
      if (room()) list.notes.push_back({number, Shown(Trimmed(raw)), fault, character, std::move(origin)});
    };
    // Runs before the parser, which would report a zero-width space in a host only as not ASCII.
    if (const InvisibleCharacter* invisible = FindInvisible(line)) {
      skip(OriginLineFault::kInvisibleCharacter, invisible->code);
      continue;
    }
    LeadingOrigin read = ReadLeadingOrigin(line);
    if (read.origin.empty()) {
      skip(read.fault);
      continue;
    }
    // A view into read.origin, valid only until that string is moved into the list at the end of
    // the loop.
    const std::string_view scheme = std::string_view(read.origin).substr(0, read.origin.find("://"));
    if (!IsRequestScheme(scheme)) {
      skip(OriginLineFault::kNotWebScheme);
      continue;
    }
    if (const NumericHost numeric = ReadNumericHost(read.host);
        (scheme == "http" || scheme == "https") && numeric.numeric && numeric.dotted != read.host) {
      if (numeric.dotted.empty()) {
        skip(OriginLineFault::kNotAnAddress);
      } else {
        const size_t host_end = scheme.size() + 3 + read.host.size();
        skip(OriginLineFault::kNumericHost, 0,
             std::string(scheme) + "://" + numeric.dotted + read.origin.substr(host_end));
      }
      continue;
    }
    if (read.rest != "" && read.rest != "/") {
      ++list.taken_in_part;
      if (room()) list.notes.push_back({number, Shown(Trimmed(raw)), OriginLineFault::kRestIgnored, 0, read.origin});
    }
    list.origins.push_back(std::move(read.origin));
  }
  return list;
}

std::vector<std::string> OriginListLogLines(const OriginList& list, std::string_view file) {
  std::vector<std::string> lines;
  for (const OriginLineNote& note : list.notes) {
    const std::string where = "allowed origins: line " + std::to_string(note.number) + " of " + std::string(file);
    const std::string shown = note.fault == OriginLineFault::kUtf16 ? std::string() : ", \"" + note.text + "\"";
    lines.push_back(where + (note.fault == OriginLineFault::kRestIgnored ? " taken in part" : " skipped") + shown +
                    ": " + Describe(note));
  }
  // Each counted line has at most one note, so the difference is the number of lines left out: 25
  // bad lines give 20 notes and "5 more".
  const size_t all = list.skipped + list.taken_in_part;
  if (all > list.notes.size()) {
    lines.push_back("allowed origins: " + std::to_string(all - list.notes.size()) + " more line(s) of " +
                    std::string(file) + " not shown (" + std::to_string(list.skipped) + " skipped, " +
                    std::to_string(list.taken_in_part) + " taken in part)");
  }
  return lines;
}

}  // namespace qz::http
