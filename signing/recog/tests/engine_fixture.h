// A caller's set-up of the engine for the interface tests: a zeroed context,
// a 4-aligned work memory and an image from the builder.
#ifndef QZ_SIGNING_RECOG_TESTS_ENGINE_FIXTURE_H_
#define QZ_SIGNING_RECOG_TESTS_ENGINE_FIXTURE_H_

#include <cstring>
#include <memory>
#include <vector>

#include "signing/recog/recog.h"
#include "testing/recog_image/recog_image.h"

namespace qz::recog::testing {

class Engine {
 public:
  explicit Engine(size_t work_bytes = 204800) : work_((work_bytes + 7) / 4, 0), work_bytes_(work_bytes) {
    std::memset(&context_, 0, sizeof(context_));
  }

  RecogContext* context() { return &context_; }
  uint8_t* work() { return reinterpret_cast<uint8_t*>(work_.data()); }
  int32_t Init() { return RecogInit(&context_, work(), static_cast<int32_t>(work_bytes_)); }
  int32_t Attach(const recog_image::AlignedImage& image, int32_t language) {
    return RecogAttachDataSized(&context_, image.data(), image.size(), language);
  }

 private:
  RecogContext context_;
  std::vector<uint32_t> work_;
  size_t work_bytes_;
};

// A one-stroke and a two-stroke trace, ended by (-1, -1).
inline std::vector<int16_t> OneStrokeTrace() {
  return {10, 10, 40, 40, -1, 0, -1, -1};
}
inline std::vector<int16_t> TwoStrokeTrace() {
  return {10, 10, 40, 10, -1, 0, 25, 0, 25, 40, -1, 0, -1, -1};
}

}  // namespace qz::recog::testing

#endif  // QZ_SIGNING_RECOG_TESTS_ENGINE_FIXTURE_H_
