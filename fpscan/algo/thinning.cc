#include "fpscan/algo/thinning.h"

#include <algorithm>
#include <vector>

namespace qz::fpalgo {
namespace {

// Neighbour offsets for bits 7..0 of the first sub-pass: north-west, west,
// south-west, south, south-east, east, north-east, north. The second
// sub-pass turns them by 180 degrees.
constexpr int32_t kBitDx[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kBitDy[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

}  // namespace

const std::array<uint8_t, 256>& ThinningTable() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    for (int32_t code : {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,  97,  99,  112, 120, 124,
                         126, 131, 135, 143, 159, 191, 193, 195, 208, 216, 224, 225, 227, 240, 248, 252, 254}) {
      t[static_cast<size_t>(code)] = 1;
    }
    return t;
  }();
  return table;
}

int32_t ThinRidges(Image2D& image, int32_t max_passes) {
  const int32_t w = image.width(), h = image.height();
  if (w < 3 || h < 3) return 0;
  const auto& table = ThinningTable();
  std::vector<uint8_t> skip[2] = {std::vector<uint8_t>(static_cast<size_t>(h)),
                                  std::vector<uint8_t>(static_cast<size_t>(h))};
  // The rows above, at and below the current one as they were at the start of the sub-pass.
  std::vector<uint8_t> rows(static_cast<size_t>(3 * w));
  int32_t passes = 0;
  for (; passes < max_passes;) {
    ++passes;
    bool removed_any = false;
    for (int32_t sub = 0; sub < 2; ++sub) {
      const int32_t turn = sub == 0 ? 1 : -1;
      std::copy_n(image[0], w, rows.begin());
      std::copy_n(image[1], w, rows.begin() + w);
      for (int32_t y = 1; y < h - 1; ++y) {
        std::copy_n(image[y + 1], w, rows.begin() + static_cast<ptrdiff_t>(((y + 1) % 3) * w));
        uint8_t& flag = skip[sub][static_cast<size_t>(y)];
        if (flag != 0) continue;
        flag = 1;
        for (int32_t x = 1; x < w - 1; ++x) {
          if (rows[static_cast<size_t>((y % 3) * w + x)] != 0) continue;
          int32_t code = 0;
          for (int32_t bit = 0; bit < 8; ++bit) {
            const int32_t ny = y + turn * kBitDy[bit], nx = x + turn * kBitDx[bit];
            code = (code << 1) | (rows[static_cast<size_t>((ny % 3) * w + nx)] == 0 ? 1 : 0);
          }
          if (table[static_cast<size_t>(code)] == 0) continue;
          image[y][x] = 255;
          flag = 0;
          removed_any = true;
        }
      }
    }
    if (!removed_any) break;
  }
  return passes;
}

}  // namespace qz::fpalgo
