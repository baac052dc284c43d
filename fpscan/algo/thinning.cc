#include "fpscan/algo/thinning.h"

#include <algorithm>
#include <vector>

#if QZ_SIMD_X86
#include <immintrin.h>
#endif

namespace qz::fpalgo {
namespace {

#if QZ_SIMD_X86
// The rule as bits: bit (code & 7) of byte code >> 3 is set for the codes
// whose centre pixel is removed.
std::array<uint8_t, 32> TableBits() {
  std::array<uint8_t, 32> bits{};
  for (int32_t code = 0; code < 256; ++code) {
    if (ThinningTable()[static_cast<size_t>(code)] != 0) bits[static_cast<size_t>(code >> 3)] |= 1 << (code & 7);
  }
  return bits;
}

// `bit` where the pixel at p is black, else 0, for 32 pixels.
QZ_TARGET_AVX2 inline __m256i BlackBit(const uint8_t* p, int8_t bit) {
  return _mm256_and_si256(
      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_setzero_si256()),
      _mm256_set1_epi8(bit));
}

// Columns from 1 on, 32 at a time while all their neighbours lie inside the
// row; returns the first column not done.
QZ_TARGET_AVX2 int32_t ThinRowAvx2(const uint8_t* north, const uint8_t* centre, const uint8_t* south, int32_t west,
                                   int32_t width, uint8_t* out, bool& removed) {
  static const std::array<uint8_t, 32> kBits = TableBits();
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low_half = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kBits.data())));
  const __m256i high_half =
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kBits.data() + 16)));
  const __m256i bit_of = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                                          32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const int32_t east = -west;
  int32_t x = 1;
  uint32_t any = 0;
  for (; x + 32 < width; x += 32) {
    __m256i code = _mm256_or_si256(BlackBit(north + x + west, -128), BlackBit(centre + x + west, 64));
    code = _mm256_or_si256(code, _mm256_or_si256(BlackBit(south + x + west, 32), BlackBit(south + x, 16)));
    code = _mm256_or_si256(code, _mm256_or_si256(BlackBit(south + x + east, 8), BlackBit(centre + x + east, 4)));
    code = _mm256_or_si256(code, _mm256_or_si256(BlackBit(north + x + east, 2), BlackBit(north + x, 1)));
    // Byte code >> 3 of the rule (bit 7 of the code picks the half), then bit code & 7 of it.
    const __m256i index = _mm256_and_si256(_mm256_srli_epi16(code, 3), _mm256_set1_epi8(15));
    const __m256i rule =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(low_half, index), _mm256_shuffle_epi8(high_half, index), code);
    const __m256i bit = _mm256_shuffle_epi8(bit_of, _mm256_and_si256(code, _mm256_set1_epi8(7)));
    const __m256i kept = _mm256_cmpeq_epi8(_mm256_and_si256(rule, bit), zero);
    const __m256i centre_black =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + x)), zero);
    const __m256i remove = _mm256_andnot_si256(kept, centre_black);
    const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(remove));
    if (bits != 0) {
      __m256i* to = reinterpret_cast<__m256i*>(out + x);
      _mm256_storeu_si256(to, _mm256_or_si256(_mm256_loadu_si256(to), remove));
    }
    any |= bits;
  }
  removed = removed || any != 0;
  return x;
}
#endif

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

bool ThinRow(const uint8_t* north, const uint8_t* centre, const uint8_t* south, int32_t west, int32_t width,
             uint8_t* out, SimdLevel level) {
  int32_t x = 1;
  bool removed = false;
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) x = ThinRowAvx2(north, centre, south, west, width, out, removed);
#endif
  (void)level;
  const auto& table = ThinningTable();
  const int32_t east = -west;
  auto black = [](uint8_t v) { return v == 0 ? 1 : 0; };
  for (; x < width - 1; ++x) {
    if (centre[x] != 0) continue;
    const int32_t code = black(north[x + west]) << 7 | black(centre[x + west]) << 6 | black(south[x + west]) << 5 |
                         black(south[x]) << 4 | black(south[x + east]) << 3 | black(centre[x + east]) << 2 |
                         black(north[x + east]) << 1 | black(north[x]);
    if (table[static_cast<size_t>(code)] == 0) continue;
    out[x] = 255;
    removed = true;
  }
  return removed;
}

int32_t ThinRidges(Image2D& image, int32_t max_passes) {
  const int32_t w = image.width(), h = image.height();
  if (w < 3 || h < 3) return 0;
  const SimdLevel level = ActiveSimdLevel();
  std::vector<uint8_t> skip[2] = {std::vector<uint8_t>(static_cast<size_t>(h)),
                                  std::vector<uint8_t>(static_cast<size_t>(h))};
  // The rows above, at and below the current one as they were at the start of the sub-pass.
  std::vector<uint8_t> rows(static_cast<size_t>(3 * w));
  int32_t passes = 0;
  for (; passes < max_passes;) {
    ++passes;
    bool removed_any = false;
    for (int32_t sub = 0; sub < 2; ++sub) {
      std::copy_n(image[0], w, rows.begin());
      std::copy_n(image[1], w, rows.begin() + w);
      for (int32_t y = 1; y < h - 1; ++y) {
        std::copy_n(image[y + 1], w, rows.begin() + static_cast<ptrdiff_t>(((y + 1) % 3) * w));
        uint8_t& flag = skip[sub][static_cast<size_t>(y)];
        if (flag != 0) continue;
        // The neighbourhood turned with the sub-pass: `north` is the row
        // above in the first and the row below in the second, `west` the
        // step to the left in the first and to the right in the second.
        const uint8_t* above = rows.data() + static_cast<ptrdiff_t>(((y - 1) % 3) * w);
        const uint8_t* centre = rows.data() + static_cast<ptrdiff_t>((y % 3) * w);
        const uint8_t* below = rows.data() + static_cast<ptrdiff_t>(((y + 1) % 3) * w);
        const bool removed = sub == 0 ? ThinRow(above, centre, below, -1, w, image[y], level)
                                      : ThinRow(below, centre, above, 1, w, image[y], level);
        flag = removed ? 0 : 1;
        removed_any = removed_any || removed;
      }
    }
    if (!removed_any) break;
  }
  return passes;
}

}  // namespace qz::fpalgo
