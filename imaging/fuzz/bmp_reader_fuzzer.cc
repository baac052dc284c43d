// Feeds arbitrary bytes to the BMP reader and re-encodes whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/bmp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<qz::imaging::Image> image = qz::imaging::DecodeBmp({data, size});
  if (image && !qz::imaging::EncodeBmp(*image, {})) std::abort();
  return 0;
}
