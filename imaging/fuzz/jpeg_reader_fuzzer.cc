// Feeds arbitrary bytes to the JPEG reader and re-encodes whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/jpeg_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<qz::imaging::Image> image = qz::imaging::DecodeJpeg({data, size});
  if (image && !qz::imaging::EncodeJpeg(*image, {})) std::abort();
  return 0;
}
