// Raw request bytes through the same parser, limits and framing checks as the
// server, then the handler with a fake window. Every reply is either the 400
// reply or a 200 reply whose Content-Length counts its body exactly.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

#include "signing/http/beast_request.h"
#include "signing/http/fuzz/fuzz_support.h"
#include "signing/http/http_server.h"
#include "signing/http/json_reply.h"
#include "signing/http/pen_sign_handler.h"
#include "signing/http/tests/fake_window.h"

namespace qz::http {
namespace {

// Feeds the input as the server reads it: through a buffer of the head
// limit, into which whatever the parser must see whole (the head, a chunk
// header, the trailer) has to fit; then the end of the stream.
bool Parse(std::string_view bytes, BeastRequestParser& parser) {
  boost::beast::error_code ec;
  parser.eager(true);
  while (!parser.is_done()) {
    const std::string_view buffered = bytes.substr(0, kRequestHeadLimit);
    const size_t used = parser.put(boost::asio::buffer(buffered.data(), buffered.size()), ec);
    bytes.remove_prefix(used);
    if (ec == boost::beast::http::error::need_more) {
      if (used == 0 && buffered.size() == kRequestHeadLimit) return false;  // the buffer overflows
      ec = {};
      if (used == 0) parser.put_eof(ec);
    } else if (!ec && used == 0) {
      parser.put_eof(ec);
    }
    if (ec) return false;
  }
  return FramingIsUnambiguous(parser);
}

void CheckReply(const std::string& reply) {
  if (reply == BadRequestReply()) return;
  constexpr std::string_view kStart = "HTTP/1.1 200 OK\r\nServer: QZTabletSign\r\n";
  constexpr std::string_view kLength = "Content-Length:";
  if (!reply.starts_with(kStart)) std::abort();
  const size_t head_end = reply.find("\r\n\r\n");
  const size_t length_at = reply.find(kLength);
  if (head_end == std::string::npos || length_at == std::string::npos) std::abort();
  const size_t body_size = std::stoul(reply.substr(length_at + kLength.size()));
  if (body_size != reply.size() - head_end - 4) std::abort();
}

}  // namespace
}  // namespace qz::http

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::http;
  DisableAppLog();
  qz::session::RequestParamStore store;
  FakeWindow window(store);
  FakeWindow::Answers answers;
  answers.confirmed = size % 2 == 0;
  answers.shown = size % 3 == 0;
  answers.recognized = "\"\\\x01\xE4\xBD\xA0";
  answers.sign_data = "c2lnbg==";
  window.Set(answers);

  static const OriginPolicy listed =
      OriginPolicy::FromLists({ReadOriginList("http://localhost:8080\nhttps://sign.example\n")});
  const OriginPolicy& origins = size % 5 == 0 ? listed : OriginPolicy();
  BeastRequestParser parser;
  ApplyRequestLimits(parser);
  std::string reply = BadRequestReply();
  if (Parse(AsText(data, size), parser)) {
    const bool head_allowed = HeadAllowed(HeadOf(parser), origins);
    reply = HandleHttpEvent(ToHttpRequest(parser), window, store, origins);
    // What the server refuses by its head alone, before the body, the
    // handler refuses too.
    if (!head_allowed && reply != BadRequestReply()) std::abort();
  }
  CheckReply(reply);
  CheckParams(store.Snapshot());
  return 0;
}
