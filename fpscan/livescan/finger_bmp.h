// The live-scan image: the scanner's 256 x 288 raster placed upright in the
// middle of a white 256 x 360 picture (36 white rows above and below), as an
// 8-bit grey BMP file with rows stored bottom-up.
#ifndef QZ_FPSCAN_LIVESCAN_FINGER_BMP_H_
#define QZ_FPSCAN_LIVESCAN_FINGER_BMP_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace qz::fpscan {

inline constexpr int kLiveScanWidth = 256;
inline constexpr int kLiveScanHeight = 360;
inline constexpr size_t kLiveScanBmpSize = 1078 + size_t{kLiveScanWidth} * kLiveScanHeight;  // 93,238

// `raw`: the scanner's raster, rows from the top (73,728 bytes). `bmp`: the
// output, kLiveScanBmpSize bytes.
void BuildLiveScanBmp(std::span<const uint8_t> raw, uint8_t* bmp);

}  // namespace qz::fpscan

#endif  // QZ_FPSCAN_LIVESCAN_FINGER_BMP_H_
