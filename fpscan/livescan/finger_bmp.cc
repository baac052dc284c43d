#include "fpscan/livescan/finger_bmp.h"

#include <cstring>
#include <vector>

#include "fpscan/device/raw_image.h"

namespace qz::fpscan {

void BuildLiveScanBmp(std::span<const uint8_t> raw, uint8_t* bmp) {
  constexpr int kMargin = (kLiveScanHeight - kRawImageHeight) / 2;
  // BuildBmpImage stores its first row first, which a BMP shows at the bottom,
  // so the picture is laid out bottom row first.
  std::vector<uint8_t> bottom_up(size_t{kLiveScanWidth} * kLiveScanHeight, 0xFF);
  for (int r = 0; r < kRawImageHeight; ++r) {
    const int stored = kLiveScanHeight - 1 - (kMargin + r);
    std::memcpy(&bottom_up[static_cast<size_t>(stored) * kLiveScanWidth], &raw[static_cast<size_t>(r) * kRawImageWidth],
                kRawImageWidth);
  }
  BuildBmpImage(bottom_up.data(), kLiveScanWidth, kLiveScanHeight, bmp);
}

}  // namespace qz::fpscan
