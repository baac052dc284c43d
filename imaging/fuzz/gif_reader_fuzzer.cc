// Feeds arbitrary bytes to the GIF reader and re-encodes whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/gif_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<qz::imaging::Image> image = qz::imaging::DecodeGif({data, size});
  if (image && !qz::imaging::EncodeGif(*image, {})) std::abort();
  return 0;
}
