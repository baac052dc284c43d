#include "signing/http/json_reply.h"

#include <cstdio>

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

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string BadRequestReply() {
  return StatusHead(400, "Bad Request") + "Not Found\r\n\r\n";
}

std::string PreflightReply(std::string_view origin) {
  return StatusHead(200, "OK") + CorsHeaderText(0, origin) + "\r\n";
}

void SendJsonReply(RequestContext& ctx, int msg_id, std::string_view message, std::string_view third) {
  if (message.empty()) {
    ctx.reply = BadRequestReply();
    return;
  }
  const bool jsonp = !ctx.callback_name.empty();
  std::string body;
  if (jsonp) body += signing::ToAnsiString(ctx.callback_name) + "(";
  body += "{\"msgID\":\"" + std::to_string(msg_id) + "\",\"message\":\"" + JsonEscape(message);
  if (!third.empty()) {
    body += ctx.sign_mode == 1 ? "\",\"sourceData\":\"" : "\",\"recognized\":\"";
    body += JsonEscape(third);
  }
  body += "\"}";
  if (jsonp) body += ")";

  ctx.header_text = CorsHeaderText(body.size(), ctx.reply_origin);
  ctx.reply = StatusHead(200, "OK") + ctx.header_text + "\r\n" + body;
}

}  // namespace qz::http
