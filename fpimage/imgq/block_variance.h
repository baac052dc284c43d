// Grey-level busyness of an image by 8 x 8 blocks: the diagnostic figures
// that show how evenly a print covers the platen.
#ifndef QZ_FPIMAGE_IMGQ_BLOCK_VARIANCE_H_
#define QZ_FPIMAGE_IMGQ_BLOCK_VARIANCE_H_

#include <cstdint>
#include <optional>
#include <span>

namespace qz::imgq {

inline constexpr int32_t kBlockSide = 8;
// Sides for which every quadrant holds an interior block.
inline constexpr int32_t kMinBlockImageSide = 5 * kBlockSide;
// The most interior block columns and rows the figures are taken over.
inline constexpr int32_t kMaxInteriorBlockColumns = 80;
inline constexpr int32_t kMaxInteriorBlockRows = 78;

struct BlockVariance {
  uint8_t busyShare = 0;  // percent of blocks above the clamped mean
  int32_t mean = 0;       // mean block variance, unclamped
  int32_t topMinusBottom = 0;
  int32_t leftMinusRight = 0;
};

// Each byte of at least `threshold` becomes 255, every other byte 0.
void BinariseFixed(std::span<uint8_t> bytes, uint8_t threshold);

// Over the interior blocks (all but the outermost ring of the width / 8 x
// height / 8 grid): each block's variance of its 3 x 3 [1 2 1] smoothed
// pixels, their mean, the share of blocks above that mean held to 50..1500,
// and the quadrant differences (upper left + upper right - lower left - the
// rest, and upper left + lower left - upper right - the rest; the middle block
// column and row belong to the rest). nullopt when a side is below
// kMinBlockImageSide, the grid exceeds the interior block limits, or `image`
// holds fewer than width x height bytes.
std::optional<BlockVariance> BlockVarianceStats(int32_t width, int32_t height, std::span<const uint8_t> image);

// The diagnostic rating: `quality`, except that a quality of 50 or more
// becomes 20 when a quadrant difference of the binary image lies beyond
// +-8000 (a print much busier on one side than on the other).
int32_t DiagnosticQuality(int32_t quality, const BlockVariance& binary);

}  // namespace qz::imgq

#endif  // QZ_FPIMAGE_IMGQ_BLOCK_VARIANCE_H_
