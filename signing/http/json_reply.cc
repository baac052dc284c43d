#include "signing/http/json_reply.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "signing/common/ansi_text.h"

namespace qz::http {
namespace {

std::string StatusHead(int code, std::string_view reason) {
  std::string head = "HTTP/1.1 " + std::to_string(code) + " ";
  head += reason;
  head += "\r\nServer: ";
  head += kServerName;
  head += "\r\n";
  return head;
}

// The fixed header text around the body length (note the bare LF after
// "1000"); a named origin also makes caches keep replies apart by origin.
std::string CorsHeaderText(size_t content_length, std::string_view origin) {
  std::string text = "Access-Control-Allow-Origin:";
  text += origin;
  text += " \r\n";
  if (origin != "*") text += "Vary: Origin\r\n";
  text += "Content-Type: text/json;charset=UTF-8\r\nContent-Length:";
  text += std::to_string(content_length);
  text +=
      "\r\nAccess-Control-Allow-Headers: Origin, X-Requested-With, Content-Type, Accept\r\n"
      "Access-Control-Max-Age: 1000\n"
      "Access-Control-Allow-Methods: GET, POST, PUT,DELETE\r\n"
      "Connection: close\r\n";
  return text;
}

// The escape of a byte that JSON does not allow as it is, or nothing.
std::string_view EscapeOf(char c, char (&buffer)[8]) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (static_cast<unsigned char>(c) >= 0x20) return {};
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      return buffer;
  }
}

bool NeedsEscape(char c) {
  return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
}

// Whether any of the 8 bytes in `v` may need an escape: a byte below 0x20, a
// quotation mark or a backslash (never a miss; the bytes are then looked at
// one by one).
bool MayNeedEscape(uint64_t v) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  const bool control = ((v - kOnes * 0x20) & ~v & kHighs) != 0;
  return control || has_zero(v ^ (kOnes * '"')) || has_zero(v ^ (kOnes * '\\'));
}

// The first byte at or after `i` that needs an escape, or the end; 8 bytes at
// a time, since an image's Base64 text is a megabyte without one.
size_t NextEscape(std::string_view text, size_t i) {
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      uint64_t v;
      std::memcpy(&v, text.data() + i, 8);
      if (!MayNeedEscape(v)) {
        i += 8;
        continue;
      }
    }
    for (const size_t end = std::min(i + 8, text.size()); i < end; ++i) {
      if (NeedsEscape(text[i])) return i;
    }
  }
  return text.size();
}

// The length of `text` once escaped.
size_t EscapedLength(std::string_view text) {
  size_t length = text.size();
  char buffer[8];
  for (size_t i = NextEscape(text, 0); i < text.size(); i = NextEscape(text, i + 1)) {
    length += EscapeOf(text[i], buffer).size() - 1;
  }
  return length;
}

// Appends `text` escaped, given its escaped length, copying the runs between
// escapes whole: text that needs none (an image's Base64 text) is copied
// without a second look.
void AppendEscaped(std::string& out, std::string_view text, size_t escaped_length) {
  if (escaped_length == text.size()) {
    out.append(text);
    return;
  }
  char buffer[8];
  size_t run = 0;
  for (size_t i = NextEscape(text, 0); i < text.size(); i = NextEscape(text, i + 1)) {
    out.append(text.substr(run, i - run)).append(EscapeOf(text[i], buffer));
    run = i + 1;
  }
  out.append(text.substr(run));
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  const size_t length = EscapedLength(text);
  out.reserve(length);
  AppendEscaped(out, text, length);
  return out;
}

std::string BadRequestReply() {
  return StatusHead(400, "Bad Request") + "Not Found\r\n\r\n";
}

std::string PreflightReply(std::string_view origin) {
  return StatusHead(200, "OK") + CorsHeaderText(0, origin) + "\r\n";
}

// The reply is written once, into text of its final size: an image reply is
// a megabyte or more.
void SendJsonReply(RequestContext& ctx, int msg_id, std::string_view message, std::string_view third) {
  if (message.empty()) {
    ctx.reply = BadRequestReply();
    return;
  }
  const std::string callback = ctx.callback_name.empty() ? std::string() : signing::ToAnsiString(ctx.callback_name);
  const bool jsonp = !ctx.callback_name.empty();
  const std::string id = std::to_string(msg_id);
  constexpr std::string_view kOpen = "{\"msgID\":\"", kMessage = "\",\"message\":\"", kClose = "\"}";
  const std::string_view third_key = ctx.sign_mode == 1 ? "\",\"sourceData\":\"" : "\",\"recognized\":\"";
  const size_t message_length = EscapedLength(message), third_length = EscapedLength(third);
  size_t body_length = kOpen.size() + id.size() + kMessage.size() + message_length + kClose.size();
  if (jsonp) body_length += callback.size() + 2;
  if (!third.empty()) body_length += third_key.size() + third_length;

  const std::string head = StatusHead(200, "OK");
  ctx.header_text = CorsHeaderText(body_length, ctx.reply_origin);
  std::string& reply = ctx.reply;
  reply.clear();
  reply.reserve(head.size() + ctx.header_text.size() + 2 + body_length);
  reply.append(head).append(ctx.header_text).append("\r\n");
  if (jsonp) reply.append(callback).append("(");
  reply.append(kOpen).append(id).append(kMessage);
  AppendEscaped(reply, message, message_length);
  if (!third.empty()) {
    reply.append(third_key);
    AppendEscaped(reply, third, third_length);
  }
  reply.append(kClose);
  if (jsonp) reply.append(")");
}

}  // namespace qz::http
