// Attaches arbitrary bytes as a data image and, when the validator accepts
// them, runs every stage that reads the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signing/recog/tests/support/image_exerciser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint32_t> aligned(size / 4 + 1);
  if (size > 0) std::memcpy(aligned.data(), data, size);
  qz::recog::testing::ExerciseImage(reinterpret_cast<const uint8_t*>(aligned.data()), size);
  return 0;
}
