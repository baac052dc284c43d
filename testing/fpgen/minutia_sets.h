// Synthetic minutia sets for testing the matcher and the merge before any
// image is extracted: a master set, and impressions of it that are turned,
// shifted, jittered and pruned, with the correspondence of every minutia.
#ifndef QZ_TESTING_FPGEN_MINUTIA_SETS_H_
#define QZ_TESTING_FPGEN_MINUTIA_SETS_H_

#include <cstdint>
#include <vector>

#include "fpscan/algo/features.h"

namespace qz::fpgen {

struct MinutiaSetOptions {
  int32_t count = 40;  // at most 128
  int32_t width = 256;
  int32_t height = 360;
  int32_t margin = 20;
  int32_t minSpacing = 14;  // no two minutiae closer than this
  uint8_t density = 100;
};

// `count` minutiae spread over the area with random directions, types and
// extra values. Fewer come out when the spacing cannot be kept.
fpalgo::ParsedFeatures GenerateMinutiaSet(uint64_t seed, const MinutiaSetOptions& options);

struct MinutiaTransform {
  int32_t rotation = 0;  // 1.5-degree units, added to every direction
  double centreX = 128;  // the positions turn about this point
  double centreY = 180;
  double dx = 0;  // then shift by this
  double dy = 0;
  double jitter = 0;            // standard deviation of each coordinate, pixels
  int32_t directionJitter = 0;  // each direction moves by up to this either way
  int32_t extraJitter = 0;      // each extra value moves by up to this either way
  int32_t dropPercent = 0;      // chance that a minutia is missing
  int32_t spurious = 0;         // minutiae added at random
  int32_t width = 256;          // positions outside the area are dropped (partial contact)
  int32_t height = 360;
};

// An everyday pose for impression `seed`: turned by -12..12 units, shifted by
// up to 15 and 8 pixels, jittered, a tenth of the minutiae lost and three
// spurious ones added (the matcher benchmarks' mated templates).
MinutiaTransform EverydayPose(uint64_t seed);

struct MinutiaImpression {
  fpalgo::ParsedFeatures features;
  std::vector<int32_t> indexOf;  // per master minutia: its index here, or -1
};

MinutiaImpression MakeMinutiaImpression(const fpalgo::ParsedFeatures& master, const MinutiaTransform& transform,
                                        uint64_t seed);

}  // namespace qz::fpgen

#endif  // QZ_TESTING_FPGEN_MINUTIA_SETS_H_
