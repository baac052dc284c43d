// Readers of request parameters from a GET query and from the three POST body
// formats (url-encoded form, multipart form, flat JSON object). They are
// lenient by design: malformed input never fails, it only sets fewer values.
// Every body is read up to its first NUL byte.
#ifndef QZ_SIGNING_HTTP_PARAM_PARSERS_H_
#define QZ_SIGNING_HTTP_PARAM_PARSERS_H_

#include <string_view>

#include "signing/http/param_table.h"
#include "signing/http/request_context.h"

namespace qz::http {

// Pairs split at "&" and at the first "=" (a pair without "=" is its own key
// and value); a key containing "callback" sets the request's JSONP name
// instead of a parameter.
void ParseQueryString(RequestContext& ctx, session::RequestParams& params);

// Reads the body once, by the value of the first header named exactly
// "Content-Type": url-encoded, multipart or JSON by prefix; other types, and
// a request without that header, read nothing.
void ParsePostBody(RequestContext& ctx, session::RequestParams& params);

// The query's pairs without the callback rule.
void ParseFormUrlEncoded(std::string_view body, session::RequestParams& params);

// Parts separated by "--" and the boundary that follows "boundary=" in the
// Content-Type value; each form-data part with a name gives one parameter.
void ParseMultipartForm(std::string_view content_type, std::string_view body, session::RequestParams& params);

// Items split at every comma between the first and the last quotation mark;
// each item's first quoted string is the key, its second the value (empty
// when the value is not a quoted string). No escapes, no nesting.
void ParseJsonBody(std::string_view body, session::RequestParams& params);

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_PARAM_PARSERS_H_
