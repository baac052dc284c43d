/*
 * Splits the raw text of a query or body into key and value views and hands each pair to
 * ApplyRequestParam, which finds the fields and converts the value. The query and the url-encoded
 * body share ForEachPair, while multipart and JSON bodies have their own splitters, chosen by
 * ParsePostBody. Splitting comes before URL decoding, so a "%26" inside a value does not end a
 * pair. Pairs are applied in the order sent, so a later value for a field replaces an earlier one.
 */
#include "signing/http/param_parsers.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "signing/http/param_text.h"

namespace qz::http {
namespace {

constexpr std::string_view kCallbackKey = "callback";

std::string_view UpToNul(std::string_view text) {
  return text.substr(0, text.find('\0'));
}

// Calls `pair(key, value)` for each "&"-separated pair, empty ones included.
template <typename PairFn>
void ForEachPair(std::string_view text, PairFn pair) {
  // "a=1&&b" gives ("a", "1"), ("", "") and ("b", "b"); the empty key matches no table entry.
  // After a final "&", `start` equals the text's size, which substr still accepts.
  for (size_t start = 0;;) {
    const size_t amp = text.find('&', start);
    const std::string_view item =
        text.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      pair(item, item);
    } else {
      pair(item.substr(0, eq), item.substr(eq + 1));
    }
    if (amp == std::string_view::npos) return;
    start = amp + 1;
  }
}

// The text after the next quotation mark at or after `pos`, up to the
// following one or the end of `text`; `pos` moves past it.
std::optional<std::string_view> NextQuoted(std::string_view text, size_t& pos) {
  const size_t open = text.find('"', pos);
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find('"', open + 1);
  // An unclosed string runs to the end of the item, and `pos` at the end makes the next call find
  // nothing.
  if (close == std::string_view::npos) {
    pos = text.size();
    return text.substr(open + 1);
  }
  pos = close + 1;
  return text.substr(open + 1, close - open - 1);
}

void ApplyJsonItem(std::string_view item, session::RequestParams& params) {
  size_t pos = 0;
  const auto key = NextQuoted(item, pos);
  if (!key) return;
  // For "width":100 there is no second quoted string, so the empty value is applied and the number
  // becomes 0 instead of keeping its old value.
  const auto value = NextQuoted(item, pos);
  ApplyRequestParam(params, *key, value.value_or(std::string_view()));
}

void ApplyMultipartPart(std::string_view part, session::RequestParams& params) {
  constexpr std::string_view kDisposition = "Content-Disposition";
  constexpr size_t kDispositionValueOffset = 21;  // the word, its colon and one blank
  constexpr std::string_view kNameStart = "name=\"";
  constexpr std::string_view kHeaderEnd = "\n\r\n";

  const size_t disposition = part.find(kDisposition);
  if (disposition == std::string_view::npos || part.size() - disposition < kDispositionValueOffset) return;
  const size_t type_start = disposition + kDispositionValueOffset;
  const size_t semicolon = part.find(';', type_start);
  if (semicolon == std::string_view::npos) return;
  if (part.substr(type_start, semicolon - type_start).find("form-data") == std::string_view::npos) return;

  const size_t name_start = part.find(kNameStart);
  if (name_start == std::string_view::npos) return;
  const size_t name_begin = name_start + kNameStart.size();
  const size_t name_end = part.find('"', name_begin);
  if (name_end == std::string_view::npos) return;

  // The match covers the line feed ending the last header line and the blank line after it, so the
  // value starts at the next byte.
  const size_t header_end = part.find(kHeaderEnd);
  if (header_end == std::string_view::npos) return;
  ApplyRequestParam(params, part.substr(name_begin, name_end - name_begin),
                    part.substr(header_end + kHeaderEnd.size()));
}

}  // namespace

void ParseQueryString(RequestContext& ctx, session::RequestParams& params) {
  const std::string_view query = ctx.request.query;
  if (query.empty()) return;
  ForEachPair(query, [&](std::string_view key, std::string_view value) {
    // Tested before the table, because the table's own "callback" entry stores nothing; in a form
    // body the key therefore has no effect.
    if (key.find(kCallbackKey) != std::string_view::npos) {
      ctx.callback_name = Utf8ToCString(UrlDecodeUtf8Text(value, kShortTextLimit));
    } else {
      ApplyRequestParam(params, key, value);
    }
  });
}

void ParsePostBody(RequestContext& ctx, session::RequestParams& params) {
  constexpr std::string_view kFormType = "application/x-www-form-urlencoded";
  constexpr std::string_view kMultipartType = "multipart/form-data";
  constexpr std::string_view kJsonType = "application/json";
  const auto& headers = ctx.request.headers;
  const auto header =
      std::find_if(headers.begin(), headers.end(), [](const auto& field) { return field.first == "Content-Type"; });
  if (header == headers.end()) return;
  const std::string_view type = header->second;
  // A prefix test lets parameters such as "; charset=utf-8" follow the type.
  if (type.starts_with(kFormType)) {
    ParseFormUrlEncoded(ctx.request.body, params);
  } else if (type.starts_with(kMultipartType)) {
    ParseMultipartForm(type, ctx.request.body, params);
  } else if (type.starts_with(kJsonType)) {
    ParseJsonBody(ctx.request.body, params);
  }
}

void ParseFormUrlEncoded(std::string_view body, session::RequestParams& params) {
  ForEachPair(UpToNul(body),
              [&](std::string_view key, std::string_view value) { ApplyRequestParam(params, key, value); });
}

void ParseMultipartForm(std::string_view content_type, std::string_view body, session::RequestParams& params) {
  constexpr std::string_view kBoundaryKey = "boundary=";
  const size_t boundary = content_type.find(kBoundaryKey);
  if (boundary == std::string_view::npos) return;
  const std::string separator = "--" + std::string(content_type.substr(boundary + kBoundaryKey.size()));
  body = UpToNul(body);

  // Starts past the opening separator, which is assumed and not compared. The size test keeps
  // `body.size() - 4` from wrapping below zero. With boundary "X", the closing "--X--" and its
  // line break leave 4 bytes after the separator, so the loop ends there.
  for (size_t pos = separator.size(); body.size() > 4 && pos < body.size() - 4;) {
    const size_t next = body.find(separator, pos + 1);
    if (next == std::string_view::npos) return;
    // Drops the line break before the separator. A separator only one byte after `pos` gives an
    // empty part; subtracting 2 there would make the length wrap.
    const size_t part_end = next >= pos + 2 ? next - 2 : pos;
    ApplyMultipartPart(body.substr(pos, part_end - pos), params);
    pos = next + separator.size();
  }
}

void ParseJsonBody(std::string_view body, session::RequestParams& params) {
  body = UpToNul(body);
  const size_t first = body.find('"');
  if (first == std::string_view::npos) return;
  // Cuts off the braces and anything unquoted at either end. With a single quotation mark, the
  // region is that one character.
  const std::string_view region = body.substr(first, body.rfind('"') - first + 1);
  for (size_t start = 0;;) {
    const size_t comma = region.find(',', start);
    ApplyJsonItem(region.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                  params);
    if (comma == std::string_view::npos) return;
    // Jumps to the next quotation mark, skipping blanks. A comma inside a value also splits:
    // "a":"1,2","b":"3" gives a the value 1, then an empty key that matches nothing, then b the
    // value 3.
    start = region.find('"', comma + 1);
    if (start == std::string_view::npos) return;
  }
}

}  // namespace qz::http
