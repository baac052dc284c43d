/*
 * A stateless algorithm whose calls ignore their arguments and write no output, so a caller has to
 * check the return code before reading a length, a score or a quality.
 */
#include "fpscan/device/algorithm_port.h"

namespace qz::fpscan {
namespace {

constexpr int kUnavailable = -1;

class Unavailable final : public FingerprintAlgorithm {
 public:
  void* CreateContext() override { return nullptr; }
  void FreeContext(void*) override {}
  int ExtractFeatures(int, int, uint8_t*, int, uint8_t*, int*, void*) override { return kUnavailable; }
  int MergeTemplates(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int*, void*) override {
    return kUnavailable;
  }
  int MatchTemplates(const uint8_t*, const uint8_t*, void*) override { return kUnavailable; }
  int ImageQuality(int, int, const uint8_t*, int32_t*) override { return kUnavailable; }
};

}  // namespace

FingerprintAlgorithm& UnavailableAlgorithm() {
  // Built on the first call and shared by all callers, who must not delete it.
  static Unavailable algorithm;
  return algorithm;
}

}  // namespace qz::fpscan
