// Feature vectors of traces through the engine's own extraction, so the
// templates the generator writes are vectors of the very construction the
// engine computes at recognition time.
#ifndef QZ_TOOLS_RECOGDATA_FEATURES_H_
#define QZ_TOOLS_RECOGDATA_FEATURES_H_

#include <cstdint>
#include <optional>
#include <vector>

namespace qz::recogdata {

// The size of the feature buffer the character recogniser hands to
// extraction in line mode (its 36,864-byte work area less 768 bytes).
inline constexpr int32_t kLineFeatureBuffer = 36864 - 768;

// The raw vector of `type` for a `StrokeTrace`, or nothing when the trace
// gives none (a dot, no stroke).
std::optional<std::vector<uint8_t>> ExtractFeatures(const std::vector<int16_t>& trace, int type);

}  // namespace qz::recogdata

#endif  // QZ_TOOLS_RECOGDATA_FEATURES_H_
