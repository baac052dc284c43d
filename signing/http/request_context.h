// One complete HTTP request as the handler sees it, and the per-request record
// that the parsers, the command dispatch and the reply share.
#ifndef QZ_SIGNING_HTTP_REQUEST_CONTEXT_H_
#define QZ_SIGNING_HTTP_REQUEST_CONTEXT_H_

#include <strings.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "signing/session/request_params.h"
#include "signing/session/session_operations.h"

namespace qz::http {

struct HttpRequest {
  std::string method;                                        // as sent, case kept
  std::string uri_path;                                      // the target up to its first "?"
  std::string query;                                         // the target after its first "?"
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;
};

// The value of the one header named `name` (in any case): nullopt when there
// is none, and an empty value when there are several, which no browser sends.
inline std::optional<std::string_view> OnlyHeader(const HttpRequest& request, std::string_view name) {
  std::optional<std::string_view> found;
  for (const auto& [key, value] : request.headers) {
    if (key.size() != name.size() || ::strncasecmp(key.data(), name.data(), name.size()) != 0) continue;
    if (found) return std::string_view();
    found = value;
  }
  return found;
}

struct RequestContext {
  RequestContext(const HttpRequest& request, session::SessionOperations& window, session::RequestParamStore& params)
      : request(request), window(window), params(params), uri_text(request.uri_path) {}

  const HttpRequest& request;
  session::SessionOperations& window;
  session::RequestParamStore& params;
  std::string uri_text;            // the path the commands are routed by
  std::u16string callback_name;    // JSONP function name; empty for plain JSON
  std::string reply_origin = "*";  // the origin the reply allows
  std::string header_text;         // the reply's header lines
  session::RequestParams applied;  // the parameter table as this request left it
  int32_t sign_mode = 0;           // signMode of "/QZGetSign": names the reply's third member
  std::string reply;               // the bytes that go back to the client
};

}  // namespace qz::http

#endif  // QZ_SIGNING_HTTP_REQUEST_CONTEXT_H_
