/*
 * Carries a request from Beast's parser into an HttpRequest. The limits have to be set before
 * parsing starts. FramingIsUnambiguous and HeadOf only read the parser, so they can run as soon as
 * the head is in; ToHttpRequest empties it and must come last.
 */
#include "signing/http/beast_request.h"

#include <string>
#include <string_view>

#include "signing/http/http_server.h"

namespace qz::http {

namespace bhttp = boost::beast::http;

void ApplyRequestLimits(BeastRequestParser& parser) {
  parser.header_limit(kRequestHeadLimit);
  parser.body_limit(kRequestBodyLimit);
}

bool FramingIsUnambiguous(const BeastRequestParser& parser) {
  const auto& fields = parser.get();
  if (fields.count(bhttp::field::content_length) > 1) return false;
  const auto length = fields.find(bhttp::field::content_length);
  // A single field can hold a list such as "5, 5", which the count above does not see.
  if (length != fields.end() && length->value().find(',') != boost::beast::string_view::npos) return false;
  if (fields.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked()) return false;
  return true;
}

HttpRequest HeadOf(const BeastRequestParser& parser) {
  const auto& message = parser.get();
  HttpRequest request;
  request.method = std::string(message.method_string());
  const std::string_view target(message.target().data(), message.target().size());
  // "/a?b=1?c" gives the path "/a" and the query "b=1?c"; without a "?" the whole target is the
  // path.
  const size_t question = target.find('?');
  request.uri_path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  for (const auto& field : message) {
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return request;
}

HttpRequest ToHttpRequest(BeastRequestParser& parser) {
  // The head is copied first, because release() moves the message out of the parser.
  HttpRequest request = HeadOf(parser);
  request.body = std::move(parser.release().body());
  return request;
}

}  // namespace qz::http
