/*
 * Runs the engine's extraction on a trace of 16-bit pairs and copies out the first
 * FeatureSize(type) bytes, or answers nothing unless the call returns 1.
 */
#include "tools/recogdata/features.h"

#include "signing/recog/direction_features.h"

namespace qz::recogdata {

std::optional<std::vector<uint8_t>> ExtractFeatures(const std::vector<int16_t>& trace, int type) {
  // Allocating words rather than bytes gives the buffer 4-byte alignment.
  std::vector<uint32_t> work(kLineFeatureBuffer / 4);
  auto* bytes = reinterpret_cast<uint8_t*>(work.data());
  int32_t strokes = 0;
  const int32_t pairs = static_cast<int32_t>(trace.size() / 2);
  if (recog::ExtractDirectionFeatures(trace.data(), pairs, bytes, kLineFeatureBuffer, &strokes, type) != 1) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(bytes, bytes + recog::FeatureSize(type));
}

}  // namespace qz::recogdata
