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

// Why a line of a list is not taken.
enum class OriginLineFault {
  kNotAnOrigin,     // no "scheme://host", or a host with other than letters, digits, "-", "." and "_"
  kHostNotAscii,    // a Unicode host, which browsers send in punycode
  kBadPort,         // a port that is not a number from 1 to 65535
  kMoreThanOrigin,  // a path or a query after the origin
};

// What the log says of a fault, and what to write instead.
std::string_view Describe(OriginLineFault fault);

struct SkippedOriginLine {
  size_t number = 0;  // from 1
  std::string text;   // as a log can show it: valid UTF-8, no control characters, cut after kShownLineBytes
  OriginLineFault fault = OriginLineFault::kNotAnOrigin;
};

inline constexpr size_t kShownLineBytes = 100;

struct OriginList {
  std::vector<std::string> origins;        // in the form above, or "null"
  std::vector<SkippedOriginLine> skipped;  // lines that hold something other than an origin
};

// The origins of a file's text, one a line. "#" starts a comment to the end
// of the line; a UTF-8 byte-order mark at the start, blanks around a line and
// a trailing "/" do not count. Blank and comment lines are passed over; any
// other line that is not an origin is skipped with its fault.
OriginList ReadOriginList(std::string_view text);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_ORIGIN_LIST_H_
