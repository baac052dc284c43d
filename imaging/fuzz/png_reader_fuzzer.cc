// Feeds arbitrary bytes to the PNG reader and re-encodes whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/png_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<qz::imaging::Image> image = qz::imaging::DecodePng({data, size});
  if (image && !qz::imaging::EncodePng(*image, {})) std::abort();
  return 0;
}
