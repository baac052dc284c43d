// A url-encoded POST body.
#include "signing/http/fuzz/fuzz_support.h"
#include "signing/http/param_parsers.h"

// Input may parse to anything that keeps highest_index within CheckParams' range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::http;
  // Fresh for each input, so no parameters carry over.
  qz::session::RequestParams params;
  ParseFormUrlEncoded(AsText(data, size), params);
  CheckParams(params);
  return 0;
}
