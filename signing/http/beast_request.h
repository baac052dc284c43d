// The bridge from Boost.Beast's request parser to the handler's HttpRequest,
// shared by the server and the whole-request fuzz target.
#ifndef QZ_SIGNING_HTTP_BEAST_REQUEST_H_
#define QZ_SIGNING_HTTP_BEAST_REQUEST_H_

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "signing/http/request_context.h"

namespace qz::http {

using BeastRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A parser with the interface's limits on the request head and body.
void ApplyRequestLimits(BeastRequestParser& parser);

// Whether the parsed head frames the body unambiguously. The parser itself
// accepts a repeated Content-Length of equal value and a Transfer-Encoding
// that does not end in chunked; both are refused here.
bool FramingIsUnambiguous(const BeastRequestParser& parser);

// The request as far as its head gives it, without a body: the target is
// split at its first "?", header names keep their case and order.
HttpRequest HeadOf(const BeastRequestParser& parser);

// Moves the parsed message into an HttpRequest, as HeadOf and its body.
HttpRequest ToHttpRequest(BeastRequestParser& parser);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_BEAST_REQUEST_H_
