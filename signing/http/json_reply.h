// The replies of the HTTP interface, byte for byte: the JSON or JSONP reply
// with its fixed CORS header text, the 400 reply, and the empty reply to a
// CORS preflight. Peers parse these bytes, so none of them may change. With an
// origin allow-list (origin_policy.h) the header text names the request's
// origin in place of "*", followed by "Vary: Origin".
#ifndef QZ_SIGNING_HTTP_JSON_REPLY_H_
#define QZ_SIGNING_HTTP_JSON_REPLY_H_

#include <string>
#include <string_view>

#include "signing/http/request_context.h"

namespace qz::http {

// The program name on the replies' "Server:" line.
inline constexpr std::string_view kServerName = "QZTabletSign";

// Builds the reply into ctx.reply: the 400 reply when `message` is empty,
// else status 200 with the header text (for ctx.reply_origin) and the body {"msgID":..,"message":..}
// (plus "recognized" or "sourceData" by ctx.sign_mode when `third` is not empty),
// wrapped as ctx.callback_name(...) when a callback name is set. `message`
// and `third` are UTF-8 and JSON-escaped; the callback name is not.
void SendJsonReply(RequestContext& ctx, int msg_id, std::string_view message, std::string_view third = {});

// "HTTP/1.1 400 Bad Request", the Server line, "Not Found" and the empty line.
std::string BadRequestReply();

// Status 200 with the CORS header text for `origin`, Content-Length 0 and no body.
std::string PreflightReply(std::string_view origin = "*");

// `text` with the quotation mark, the backslash and control characters below
// 0x20 escaped as JSON requires; other bytes unchanged.
std::string JsonEscape(std::string_view text);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_JSON_REPLY_H_
