// A few characters written by hand as pixel polylines, for checks and
// benchmarks of the shipped image that need no stroke data package.
#ifndef QZ_TOOLS_RECOGDATA_HAND_SAMPLES_H_
#define QZ_TOOLS_RECOGDATA_HAND_SAMPLES_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/recogdata/synthetic_writer.h"

namespace qz::recogdata {

struct HandSample {
  char16_t code;
  std::vector<PixelStroke> strokes;  // sampled a few pixels apart, as a tablet gives them
};

std::vector<HandSample> HandWrittenSamples();

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_HAND_SAMPLES_H_
