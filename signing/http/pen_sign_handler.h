// The handler behind the local HTTP interface: one complete request in, the
// reply bytes out. It refuses requests addressed to another host name or from
// an origin that is not allowed, JSONP
// names that are not plain identifiers, methods other than GET, POST, PUT,
// DELETE and OPTIONS, and a fetch of a waiting signature in an unknown sign
// mode, each without changing anything; answers CORS
// preflights without acting; reads the request's parameters into the table and
// runs the "/QZPenSign" command through the signing window's operations.
#ifndef QZ_SIGNING_HTTP_PEN_SIGN_HANDLER_H_
#define QZ_SIGNING_HTTP_PEN_SIGN_HANDLER_H_

#include <string>
#include <string_view>

#include "signing/http/origin_policy.h"
#include "signing/http/param_table.h"
#include "signing/http/request_context.h"
#include "signing/session/session_operations.h"

namespace qz::http {

// Handles one request to its end on the calling thread and returns the reply.
// A request from an origin that `origins` does not allow gets the 400 reply.
std::string HandleHttpEvent(const HttpRequest& request, session::SessionOperations& window,
                            session::RequestParamStore& params, const OriginPolicy& origins = OriginPolicy());

// Whether a request may be served as far as its head tells: it names this
// machine as its host and, with an allow-list, comes from a listed origin.
// The server asks before it reads a body; HandleHttpEvent refuses the same
// requests with the 400 reply.
bool HeadAllowed(const HttpRequest& head, const OriginPolicy& origins);

// Routes ctx.uri_text to one of the five commands, runs it and puts the reply
// into ctx.reply; an unknown path answers -14 "URL Error".
void DispatchPenSignCommand(RequestContext& ctx);

// The command of a "/QZPenSign" path ("/QZGetSign" for "/QZPenSign/QZGetSign"),
// or empty when the path does not start with exactly "/QZPenSign/".
std::string_view PenSignCommand(std::string_view uri);

// Whether a Host header value names this machine's loopback interface:
// "127.0.0.1" or "localhost", optionally with ":port".
bool IsLoopbackHost(std::string_view host);

// Whether a JSONP name is a plain identifier path, [A-Za-z_$][A-Za-z0-9_$.]{0,127}.
bool IsPlainCallbackName(std::u16string_view name);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_PEN_SIGN_HANDLER_H_
