#include "fpscan/algo/thinning.h"

#include <algorithm>
#include <vector>

namespace qz::fpalgo {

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
        // The neighbourhood turned with the sub-pass: `north` is the row
        // above in the first and the row below in the second, `west` the
        // step to the left in the first and to the right in the second.
        const uint8_t* above = rows.data() + static_cast<ptrdiff_t>(((y - 1) % 3) * w);
        const uint8_t* centre = rows.data() + static_cast<ptrdiff_t>((y % 3) * w);
        const uint8_t* below = rows.data() + static_cast<ptrdiff_t>(((y + 1) % 3) * w);
        const uint8_t* north = sub == 0 ? above : below;
        const uint8_t* south = sub == 0 ? below : above;
        const int32_t west = -turn, east = turn;
        for (int32_t x = 1; x < w - 1; ++x) {
          if (centre[x] != 0) continue;
          auto black = [](uint8_t v) { return v == 0 ? 1 : 0; };
          const int32_t code = black(north[x + west]) << 7 | black(centre[x + west]) << 6 |
                               black(south[x + west]) << 5 | black(south[x]) << 4 | black(south[x + east]) << 3 |
                               black(centre[x + east]) << 2 | black(north[x + east]) << 1 | black(north[x]);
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
