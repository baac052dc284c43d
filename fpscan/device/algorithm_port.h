// The fingerprint algorithm as the scanner library's algorithm exports use
// it. FixedPointAlgorithm is the library's own algorithm; UnavailableAlgorithm
// answers as an algorithm that cannot start: no context, and every call fails.
#ifndef QZ_FPSCAN_DEVICE_ALGORITHM_PORT_H_
#define QZ_FPSCAN_DEVICE_ALGORITHM_PORT_H_

#include <cstdint>

namespace qz::fpscan {

class FingerprintAlgorithm {
 public:
  virtual ~FingerprintAlgorithm() = default;

  // A new context, or nullptr when it cannot be made.
  virtual void* CreateContext() = 0;
  virtual void FreeContext(void* context) = 0;
  // Features of the width x height 8-bit `image` (which it may overwrite with
  // the processed image) into `feature_data` (512 bytes); negative on failure.
  virtual int ExtractFeatures(int width, int height, uint8_t* image, int dpi, uint8_t* feature_data, int* length,
                              void* context) = 0;
  // Merges three feature blocks (512 bytes each) into `merged` (512 bytes).
  virtual int MergeTemplates(const uint8_t* first, const uint8_t* second, const uint8_t* third, uint8_t* merged,
                             int* length, void* context) = 0;
  // The similarity score of two feature blocks of 468 bytes.
  virtual int MatchTemplates(const uint8_t* first, const uint8_t* second, void* context) = 0;
  // The quality of an 8-bit raster; negative on failure.
  virtual int ImageQuality(int width, int height, const uint8_t* raw, int32_t* quality) = 0;
};

FingerprintAlgorithm& UnavailableAlgorithm();

// The fixed-point algorithm of fpscan/algo, shared by the whole process. It
// knows the contexts it made: freeing a context twice, or one it never made,
// does nothing, and the other calls refuse such a context with the algorithm's
// "no context" code (-2) instead of using it. A null raster or a side below 1
// is refused without being read. Contexts not freed by the caller are freed
// when the process ends.
FingerprintAlgorithm& FixedPointAlgorithm();

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_DEVICE_ALGORITHM_PORT_H_
