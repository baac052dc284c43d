// Origins as browsers send them in the Origin header, and the text of an
// "allowed-origins" file that lists them. An origin is "scheme://host" or
// "scheme://host:port" in ASCII: scheme and host in lower case (a Unicode
// host name only in its punycode form, "xn--..."), without the default port
// (80 for http, 443 for https). Origins read from a URL or a file are put in
// that form, so equal origins compare equal as text.
#ifndef QZ_SIGNING_HTTP_ORIGIN_LIST_H_
#define QZ_SIGNING_HTTP_ORIGIN_LIST_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qz::http {

// The origin of the sandboxed pages and files a browser will not name.
inline constexpr char kOpaqueOrigin[] = "null";

// The origin a URL starts with, in the form above; empty when it starts with
// none (no "scheme://", a host that is not ASCII, a user name, a bad port).
// Blanks around `url` do not count.
std::string OriginOf(std::string_view url);

// What a line of a list holds that is not simply an origin.
enum class OriginLineFault {
  kNotAnOrigin,         // no "scheme://host"
  kNotWebScheme,        // a scheme no page's request names (ws, file): not http, https or an extension's
  kBadHost,             // a host with an empty label ("a..b") or a label without a letter or digit ("-")
  kHostNotAscii,        // a Unicode host, which browsers send in punycode
  kBadPort,             // a port that is not a number from 1 to 65535
  kNumericHost,         // an IPv4 address not in the dotted form browsers write it in ("127.1", "0x7f.0.0.1")
  kNotAnAddress,        // a host that ends in a number but is no IPv4 address ("256.0.0.1")
  kInvisibleCharacter,  // a byte-order mark inside the file, a no-break space, a zero-width character
  kUtf16,               // the file is UTF-16, not UTF-8
  kRestIgnored,         // a path or query after the origin: the line allows its origin, the rest is ignored
};

struct OriginLineNote {
  size_t number = 0;  // from 1
  std::string text;   // as a log can show it: valid UTF-8, no control characters, cut after kShownLineBytes
  OriginLineFault fault = OriginLineFault::kNotAnOrigin;
  char32_t character = 0;  // with kInvisibleCharacter: the first one in the line
  std::string origin;      // with kRestIgnored: the origin the line allows; with kNumericHost: as browsers write it
};

// What the log says of a line, and what to write instead.
std::string Describe(const OriginLineNote& note);

inline constexpr size_t kShownLineBytes = 100;
// A file of bad lines would fill the log: only the first lines are noted.
inline constexpr size_t kNotedLines = 20;

struct OriginList {
  std::vector<std::string> origins;   // in the form above, or "null"
  std::vector<OriginLineNote> notes;  // the first kNotedLines lines skipped or taken in part, in order
  size_t skipped = 0;                 // every line skipped, noted or not
  size_t taken_in_part = 0;           // every line whose rest after the origin was ignored
};

// The origins of a file's text, one a line. "#" starts a comment to the end
// of the line; a UTF-8 byte-order mark at the start, blanks around a line and
// a trailing "/" do not count. Blank and comment lines are passed over. Only
// lines that a request can match are taken: http and https origins with a
// host of non-empty labels (an IPv4 address only in dotted decimal, as
// browsers write it), a browser extension's origin, and "null"; a line
// with a path or query after its origin allows that origin. Any other line is
// skipped.
OriginList ReadOriginList(std::string_view text);

// The log lines for `list`, read from `file`: one a noted line, then how
// many more were skipped or taken in part.
std::vector<std::string> OriginListLogLines(const OriginList& list, std::string_view file);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_ORIGIN_LIST_H_
