// Block-variance quality of a raw 8-bit grey image: the share (0..100) of
// 8 x 8 blocks, outside the grid's outer ring, whose smoothed grey-level
// variance lies above an adaptive threshold.
#ifndef QZ_FPSCAN_ALGO_IMAGE_QUALITY_H_
#define QZ_FPSCAN_ALGO_IMAGE_QUALITY_H_

#include <cstdint>
#include <span>

namespace qz::fpalgo {

inline constexpr int32_t kQualityMinSide = 24;
inline constexpr int32_t kQualityMaxSide = 8192;
inline constexpr int32_t kQualityBadImage = -1;

// `raw` holds `height` rows of `width` bytes without gaps. Returns 0 with the
// quality in `*quality`, or kQualityBadImage (quality untouched) when a side is
// below 24 or above 8192, `raw` is shorter than width * height, or `quality`
// is null.
int32_t ImageQuality(int32_t width, int32_t height, std::span<const uint8_t> raw, int32_t* quality);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_IMAGE_QUALITY_H_
