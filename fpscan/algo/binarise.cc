#include "fpscan/algo/binarise.h"

#include <algorithm>
#include <deque>
#include <type_traits>
#include <vector>

#include "fpscan/algo/enhance.h"
#include "fpscan/algo/window_sums.h"

#pragma GCC diagnostic ignored "-Wpsabi"  // see simd.h

namespace qz::fpalgo {
namespace {

constexpr int16_t kMixedLow = 9;      // one black pixel in a 3 x 3 window
constexpr int16_t kMixedHigh = 2286;  // one white pixel less than all nine
constexpr int16_t kMajority = 1152;   // five white pixels in a 3 x 3 window

// columns[x] = above[x] + row[x] + below[x] for x < width, sixteen at a time.
void ColumnSums3(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t width, uint16_t* columns) {
  int32_t x = 0;
  for (; x + kBlockPixels <= width; x += kBlockPixels) {
    auto widen = [&](const uint8_t* r) { return __builtin_convertvector(LoadLanes<BlockU8>(r + x), BlockU16); };
    StoreLanes(columns + x, widen(above) + widen(row) + widen(below));
  }
  for (; x < width; ++x) columns[x] = static_cast<uint16_t>(above[x] + row[x] + below[x]);
}

// Window sums of nine bytes (at most 2295) in signed lanes of the SSE2
// width, which compares them directly (wider compares go a lane at a time).
typedef int16_t HalfI16 __attribute__((vector_size(16)));

// For x = 1..width - 2, out[x] = what `decide` makes of the 3 x 3 window sum
// (columns[x - 1] + columns[x] + columns[x + 1]), a byte value in each lane;
// a block of sums at a time, the last block ending at width - 2 and deciding
// some pixels again. Rows too narrow for a block take one sum at a time.
template <typename Decide>
void DecideWindows3(const uint16_t* columns, int32_t width, uint8_t* out, Decide decide) {
  if (width - 2 < kBlockPixels) {
    for (int32_t x = 1; x < width - 1; ++x) {
      HalfI16 sum{};
      sum[0] = static_cast<int16_t>(columns[x - 1] + columns[x] + columns[x + 1]);
      out[x] = static_cast<uint8_t>(decide(sum)[0]);
    }
    return;
  }
  const int32_t last = width - 1 - kBlockPixels;
  for (int32_t x = 1;; x = std::min(x + kBlockPixels, last)) {
    HalfI16 decided[2];
    for (int32_t h = 0; h < 2; ++h) {
      const uint16_t* c = columns + x + 8 * h;
      decided[h] = decide(LoadLanes<HalfI16>(c - 1) + LoadLanes<HalfI16>(c) + LoadLanes<HalfI16>(c + 1));
    }
    StoreLanes(out + x, __builtin_convertvector(LoadLanes<BlockU16>(decided), BlockU8));
    if (x == last) break;
  }
}

// For the inner pixels of row y (rows and columns 1..side - 2): 1 where the
// 3 x 3 window holds both black and white (its sum lies in 9..2286), else 0.
// `column_sums` is scratch of the image's width.
void MixedRow(const Image2D& image, int32_t y, std::vector<uint16_t>& column_sums, uint8_t* mixed) {
  const int32_t w = image.width();
  std::fill_n(mixed, w, 0);
  if (y < 1 || y > image.height() - 2 || w < 3) return;
  ColumnSums3(image[y - 1], image[y], image[y + 1], w, column_sums.data());
  DecideWindows3(column_sums.data(), w, mixed,
                 [](HalfI16 sum) { return (sum >= kMixedLow) & (sum <= kMixedHigh) & 1; });
}

// The weight of an orientation byte's code, 100 for codes 120 and up.
int32_t WeightOf(uint8_t orientation) {
  const int32_t code = orientation & 0x7F;
  return code < 120 ? OrientationWeightTable()[static_cast<size_t>(code)] : 100;
}

// WeightOf for the 128 values of the low 7 bits (every weight fits a byte).
const std::array<uint8_t, 128>& WeightBytes() {
  static const std::array<uint8_t, 128> table = [] {
    std::array<uint8_t, 128> t{};
    for (size_t code = 0; code < t.size(); ++code) t[code] = static_cast<uint8_t>(WeightOf(static_cast<uint8_t>(code)));
    return t;
  }();
  return table;
}

uint8_t EdgeDensityValue(int64_t counted, int64_t edges, int64_t weight) {
  return counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted * weight / 100);
}

// The map in lanes: E * 255 / F divided in doubles, the weighting by 100 by
// the compiler's multiplication.
template <int kBytes>
QZ_SIMD_INLINE int32_t EdgeDensityBlocks(const int32_t* counted, const int32_t* edges, const uint8_t* orientation,
                                         int32_t width, uint8_t* out) {
  using I = typename Lanes<kBytes>::I32;
  using U = typename Lanes<kBytes>::U32;
  constexpr int32_t kStep = Lanes<kBytes>::kI32;
  // The row's weights looked up first: lanes loaded straight after the
  // lookups stored them would wait for the stores.
  const int32_t blocks_end = width - width % kBlockPixels;
  uint8_t weight_bytes[kMaxImage2DSide];
  const uint8_t* const weight_of = WeightBytes().data();
  for (int32_t x = 0; x < blocks_end; ++x) weight_bytes[x] = weight_of[orientation[x] & 0x7F];
  int32_t x = 0;
  for (; x < blocks_end; x += kBlockPixels) {
    const BlockParts<kBytes> weights = SplitBlock<kBytes>(WidenBlock(LoadLanes<BlockU8>(weight_bytes + x)));
    BlockParts<kBytes> values;
    for (int32_t p = 0; p < BlockParts<kBytes>::kCount; ++p) {
      const I f = LoadLanes<I>(counted + x + p * kStep), e = LoadLanes<I>(edges + x + p * kStep);
      const I numerator = e * 255, divisor = f == 0 ? I{} + 1 : f;
      // Windows of up to 65,793 pixels (all the extraction's) keep both
      // below 2^24, where singles divide exactly and twice the lanes at a time.
      const I past = (numerator | divisor) >> 24;
      int32_t any_past = 0;
      for (int32_t j = 0; j < kStep; ++j) any_past |= past[j];
      const I share =
          any_past == 0 ? DivideSmallLanes<kBytes>(numerator, divisor) : DivideLanes<kBytes>(numerator, divisor);
      const I weighted = (I)((U)(share * weights.part[p]) / 100u);
      values.part[p] = f == 0 ? I{} : weighted;
    }
    StoreLanes(out + x, NarrowBlock(JoinBlock(values)));
  }
  return x;
}

#if QZ_SIMD_X86
int32_t EdgeDensitySse2(const int32_t* counted, const int32_t* edges, const uint8_t* orientation, int32_t width,
                        uint8_t* out) {
  return EdgeDensityBlocks<16>(counted, edges, orientation, width, out);
}
QZ_TARGET_AVX2 int32_t EdgeDensityAvx2(const int32_t* counted, const int32_t* edges, const uint8_t* orientation,
                                       int32_t width, uint8_t* out) {
  return EdgeDensityBlocks<32>(counted, edges, orientation, width, out);
}
#endif

bool Foreground(const Image2D& orientation, int32_t y, int32_t x) {
  return (orientation[y][x] & kBackgroundBit) == 0;
}

// For row k of the edge density: 1 in `counted` where an inner pixel lies in
// the foreground, else 0, and `edges` kept only there. Sixteen pixels at a
// time, where `fore` is all ones for a foreground pixel.
void CountedRow(const Image2D& orientation, int32_t k, uint8_t* counted, uint8_t* edges) {
  const int32_t w = orientation.width();
  if (k < 1 || k > orientation.height() - 2 || w < 3) {
    std::fill_n(counted, w, 0);
    std::fill_n(edges, w, 0);
    return;
  }
  const uint8_t* row = orientation[k];
  int32_t x = 0;
  for (; x + kBlockPixels <= w; x += kBlockPixels) {
    const auto fore = reinterpret_cast<BlockU8>((LoadLanes<BlockU8>(row + x) & kBackgroundBit) == 0);
    StoreLanes(counted + x, fore & 1);
    StoreLanes(edges + x, LoadLanes<BlockU8>(edges + x) & fore);
  }
  for (; x < w; ++x) {
    const bool fore = (row[x] & kBackgroundBit) == 0;
    counted[x] = fore ? 1 : 0;
    edges[x] = fore ? edges[x] : 0;
  }
  counted[0] = counted[w - 1] = edges[0] = edges[w - 1] = 0;
}

// The local means of one image, each radius computed once (a deque keeps the
// means already handed out where they are).
class LocalMeans {
 public:
  explicit LocalMeans(const Image2D& image) : image_(image) {}

  const Image2D& Of(int32_t radius) {
    for (const auto& [r, means] : means_) {
      if (r == radius) return means;
    }
    Image2D& means = means_.emplace_back(radius, image_).second;
    BoxMean(means, radius);
    return means;
  }

 private:
  const Image2D& image_;
  std::deque<std::pair<int32_t, Image2D>> means_;
};

void DualMean(const Image2D& source, Image2D& destination, LocalMeans& means, int32_t radius_a, int32_t radius_b) {
  const Image2D& means_a = means.Of(radius_a);
  const Image2D& means_b = means.Of(radius_b);
  for (int32_t y = 0; y < source.height(); ++y) {
    const uint8_t *in = source[y], *a = means_a[y], *b = means_b[y];
    uint8_t* out = destination[y];
    // (a + b) >> 1 taken in bytes: the shared bits plus half the others.
    int32_t x = 0;
    for (; x + kBlockPixels <= source.width(); x += kBlockPixels) {
      const BlockU8 va = LoadLanes<BlockU8>(a + x), vb = LoadLanes<BlockU8>(b + x);
      StoreLanes(out + x, reinterpret_cast<BlockU8>(LoadLanes<BlockU8>(in + x) >= (va & vb) + ((va ^ vb) >> 1)));
    }
    for (; x < source.width(); ++x) out[x] = in[x] >= ((a[x] + b[x]) >> 1) ? 255 : 0;
  }
}

void ByDensity(Image2D& image, const Image2D& density, LocalMeans& means, const DensityRadii& radii) {
  const Image2D& small = means.Of(radii.radius_small);
  const Image2D& mid = means.Of(radii.radius_mid);
  const Image2D& large = means.Of(radii.radius_large);
  for (int32_t y = 0; y < image.height(); ++y) {
    const uint8_t *d = density[y], *s = small[y], *m = mid[y], *l = large[y];
    uint8_t* row = image[y];
    int32_t x = 0;
    for (; x + kBlockPixels <= image.width(); x += kBlockPixels) {
      const BlockU8 dv = LoadLanes<BlockU8>(d + x);
      const BlockU8 mean = dv >= radii.level_high  ? LoadLanes<BlockU8>(s + x)
                           : dv >= radii.level_low ? LoadLanes<BlockU8>(m + x)
                                                   : LoadLanes<BlockU8>(l + x);
      StoreLanes(row + x, reinterpret_cast<BlockU8>(LoadLanes<BlockU8>(row + x) >= mean));
    }
    for (; x < image.width(); ++x) {
      const uint8_t mean = d[x] >= radii.level_high ? s[x] : d[x] >= radii.level_low ? m[x] : l[x];
      row[x] = row[x] >= mean ? 255 : 0;
    }
  }
}

}  // namespace

const std::array<int32_t, 120>& OrientationWeightTable() {
  static const std::array<int32_t, 120> table = [] {
    constexpr int32_t kFirst[31] = {100, 100, 100, 99, 99, 99, 98, 97, 96, 95, 95, 93, 92, 91, 90, 89,
                                    88,  87,  86,  85, 84, 83, 82, 81, 80, 79, 79, 79, 78, 78, 78};
    std::array<int32_t, 120> t{};
    for (int32_t i = 0; i <= 30; ++i) t[static_cast<size_t>(i)] = kFirst[i];
    for (int32_t i = 31; i < 60; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(60 - i)];
    for (int32_t i = 60; i < 120; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 60)];
    return t;
  }();
  return table;
}

void BinariseLocalMean(Image2D& image, int32_t radius) {
  const int32_t w = image.width();
  std::vector<uint8_t> means(static_cast<size_t>(w));
  RunWindowSums<uint8_t, 1>(
      w, image.height(), radius, [&](int32_t k, auto& values) { std::copy_n(image[k], w, values[0]); },
      [&](int32_t y, const auto& sums) {
        sums.Means(0, means.data());
        uint8_t* row = image[y];
        for (int32_t x = 0; x < w; ++x) row[x] = row[x] >= means[static_cast<size_t>(x)] ? 255 : 0;
      });
}

bool BinariseDualMean(const Image2D& source, Image2D& destination, int32_t radius_a, int32_t radius_b) {
  if (!source.SameSize(destination)) return false;
  LocalMeans means(source);
  DualMean(source, destination, means, radius_a, radius_b);
  return true;
}

void EdgeDensityRow(const int32_t* counted, const int32_t* edges, const uint8_t* orientation, int32_t width,
                    uint8_t* out, SimdLevel level) {
  int32_t x = 0;
#if QZ_SIMD_X86
  if (level == SimdLevel::kAvx2) x = EdgeDensityAvx2(counted, edges, orientation, width, out);
  if (level == SimdLevel::kSse2) x = EdgeDensitySse2(counted, edges, orientation, width, out);
#endif
  (void)level;
  for (; x < width; ++x) out[x] = EdgeDensityValue(counted[x], edges[x], WeightOf(orientation[x]));
}

bool RidgeEdgeDensity(Image2D& image, const Image2D& orientation, int32_t radius) {
  if (!image.SameSize(orientation)) return false;
  const int32_t w = image.width(), h = image.height();
  Image2D map = AllocImage2D(w, h).value();
  const SimdLevel level = ActiveSimdLevel();
  std::vector<uint16_t> column_sums(static_cast<size_t>(w));
  RunWindowSums<uint8_t, 2>(
      w, h, radius,
      [&](int32_t k, auto& values) {
        MixedRow(image, k, column_sums, values[1]);
        CountedRow(orientation, k, values[0], values[1]);
      },
      [&](int32_t y, const auto& sums) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*sums.Sums(0))>, int32_t>) {
          EdgeDensityRow(sums.Sums(0), sums.Sums(1), orientation[y], w, map[y], level);
        } else {
          for (int32_t x = 0; x < w; ++x) {
            map[y][x] = EdgeDensityValue(sums.Sum(0, x), sums.Sum(1, x), WeightOf(orientation[y][x]));
          }
        }
      });
  CopyImage2D(map, image);
  return true;
}

bool BinariseByDensity(Image2D& image, const Image2D& density, const DensityRadii& radii) {
  if (!image.SameSize(density)) return false;
  const Image2D original = image;
  LocalMeans means(original);
  ByDensity(image, density, means, radii);
  return true;
}

bool Binarise(Image2D& image, Image2D& work, const Image2D& orientation, const BinariseSettings& settings) {
  if (!image.SameSize(work) || !image.SameSize(orientation)) return false;
  if (!settings.adaptive) {
    BinariseLocalMean(image, settings.radii.radius_mid);
    return true;
  }
  // Both steps take means of the same image: radii 3 and 7 are shared.
  // Both steps take means of the image before it is binarised: radii 3 and 7
  // are shared.
  LocalMeans means(image);
  DualMean(image, work, means, settings.radii.radius_small, settings.radii.radius_large);
  RidgeEdgeDensity(work, orientation, settings.edge_radius);
  BoxMean(work, settings.density_radius);
  means.Of(settings.radii.radius_mid);  // before the image changes
  ByDensity(image, work, means, settings.radii);
  return true;
}

void Majority3x3(Image2D& image) {
  const int32_t w = image.width(), h = image.height();
  if (w == 0) return;
  // Rows above and at the current one, as they were before filtering, and
  // the sums of the three rows' columns; sixteen pixels at a time.
  std::vector<uint8_t> above(image[0], image[0] + w), current(static_cast<size_t>(w));
  std::vector<uint16_t> columns(static_cast<size_t>(w));
  for (int32_t y = 1; y < h - 1; ++y) {
    std::copy_n(image[y], w, current.begin());
    ColumnSums3(above.data(), current.data(), image[y + 1], w, columns.data());
    DecideWindows3(columns.data(), w, image[y], [](HalfI16 sum) { return (sum >= kMajority) & 255; });
    std::swap(above, current);
  }
  for (int32_t y = 0; y < h; ++y) {
    image[y][0] = 255;
    image[y][w - 1] = 255;
  }
  std::fill_n(image[0], w, 255);
  std::fill_n(image[h - 1], w, 255);
}

uint8_t RidgeDensity(const Image2D& binary, const Image2D& orientation) {
  if (!binary.SameSize(orientation)) return 0;
  const int32_t w = binary.width();
  std::vector<uint16_t> column_sums(static_cast<size_t>(w));
  std::vector<uint8_t> mixed(static_cast<size_t>(w));
  int64_t counted = 0, edges = 0;
  for (int32_t y = 1; y < binary.height() - 1; ++y) {
    MixedRow(binary, y, column_sums, mixed.data());
    for (int32_t x = 1; x < w - 1; ++x) {
      if (!Foreground(orientation, y, x)) continue;
      ++counted;
      edges += mixed[static_cast<size_t>(x)];
    }
  }
  return counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted);
}

}  // namespace qz::fpalgo
