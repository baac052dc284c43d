#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/base64.h"
#include "signing/common/base64.h"

// Decoding never reads past the input, and whatever decodes re-encodes to text
// that decodes to the same bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = qz::signing::Base64DecodeString(text);
  if (bytes.size() > size * 3 / 4) std::abort();
  if (qz::signing::Base64DecodeString(qz::base::Base64Encode(bytes)) != bytes) std::abort();
  return 0;
}
