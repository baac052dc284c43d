// A multipart POST body. The input's first line is the boundary, the rest the
// body, so the fuzzer can make separators meet anywhere in it.
#include "signing/http/fuzz/fuzz_support.h"
#include "signing/http/param_parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qz::http;
  const std::string_view text = AsText(data, size);
  const size_t line_end = text.find('\n');
  const std::string_view boundary = text.substr(0, line_end);
  const std::string_view body = line_end == std::string_view::npos ? std::string_view() : text.substr(line_end + 1);
  qz::session::RequestParams params;
  ParseMultipartForm("multipart/form-data; boundary=" + std::string(boundary), body, params);
  CheckParams(params);
  return 0;
}
