// A GET query: every pair reaches the table or the JSONP name; URL decoding
// never grows the text.
#include "signing/http/fuzz/fuzz_support.h"
#include "signing/http/param_parsers.h"
#include "signing/http/param_text.h"
#include "signing/http/tests/fake_window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::http;
  const std::string_view text = AsText(data, size);
  if (UrlDecodeText(text).size() > text.size()) std::abort();

  qz::session::RequestParamStore store;
  FakeWindow window(store);
  HttpRequest request;
  request.method = "GET";
  request.query = std::string(text);
  RequestContext ctx(request, window, store);
  qz::session::RequestParams params;
  ParseQueryString(ctx, params);
  CheckParams(params);
  return 0;
}
