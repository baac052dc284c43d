/*
 * Turns a grey image into black and white by comparing pixels with means of their neighbourhood.
 * The adaptive path binarises once with two radii, measures how many 3 x 3 windows of that result
 * hold both colours, smooths the measure and lets it pick one of three radii for each pixel of the
 * final pass. The means shared by the two passes must come from the grey image, so they are taken
 * before it is overwritten. Other functions clean up a black and white image by majority or sum up
 * its edges in one number.
 */
#include "fpscan/algo/binarise.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "fpscan/algo/enhance.h"
#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {
namespace {

constexpr int32_t kMixedLow = 9;      // one black pixel in a 3 x 3 window
constexpr int32_t kMixedHigh = 2286;  // one white pixel less than all nine

// Meant for pixels of 0 and 255, whose sums are multiples of 255: only all black (0) and all white
// (2295) fall outside the range, while a single odd pixel gives 255 or 2040.
bool Mixed(int32_t sum) {
  return sum >= kMixedLow && sum <= kMixedHigh;
}

// For the inner pixels of row y (rows and columns 1..side - 2): 1 where the
// 3 x 3 window holds both black and white (its sum lies in 9..2286), else 0.
// `column_sums` is scratch of the image's width.
void MixedRow(const Image2D& image, int32_t y, std::vector<uint16_t>& column_sums, uint8_t* mixed) {
  const int32_t w = image.width();
  // Clears the whole row first, so border pixels and rows without a full window read as 0.
  std::fill_n(mixed, w, 0);
  if (y < 1 || y > image.height() - 2 || w < 3) return;
  const uint8_t *above = image[y - 1], *row = image[y], *below = image[y + 1];
  // Each column of three is added once and used by up to three windows. A sum is at most 765, well
  // within 16 bits.
  for (int32_t x = 0; x < w; ++x)
    column_sums[static_cast<size_t>(x)] = static_cast<uint16_t>(above[x] + row[x] + below[x]);
  for (int32_t x = 1; x < w - 1; ++x) {
    const int32_t sum = column_sums[static_cast<size_t>(x - 1)] + column_sums[static_cast<size_t>(x)] +
                        column_sums[static_cast<size_t>(x + 1)];
    mixed[x] = Mixed(sum) ? 1 : 0;
  }
}

bool Foreground(const Image2D& orientation, int32_t y, int32_t x) {
  return (orientation[y][x] & kBackgroundBit) == 0;
}

// The local means of one image, each radius computed once (a deque keeps the
// means already handed out where they are).
class LocalMeans {
 public:
  explicit LocalMeans(const Image2D& image) : image_(image) {}

  // The first request for a radius copies the image as it is at that moment and averages the copy;
  // later requests return the stored one. A change to the image between requests would therefore
  // mix means of two different images.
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
    // The two means are averaged, rounding down, and a pixel equal to the threshold turns white,
    // so an even area comes out white rather than black.
    for (int32_t x = 0; x < source.width(); ++x) out[x] = in[x] >= ((a[x] + b[x]) >> 1) ? 255 : 0;
  }
}

void ByDensity(Image2D& image, const Image2D& density, LocalMeans& means, const DensityRadii& radii) {
  // All three means are fetched before the loop, which overwrites the image row by row.
  const Image2D& small = means.Of(radii.radius_small);
  const Image2D& mid = means.Of(radii.radius_mid);
  const Image2D& large = means.Of(radii.radius_large);
  for (int32_t y = 0; y < image.height(); ++y) {
    const uint8_t *d = density[y], *s = small[y], *m = mid[y], *l = large[y];
    uint8_t* row = image[y];
    for (int32_t x = 0; x < image.width(); ++x) {
      // The denser the edges, the smaller the window. With levels 130 and 115, a density of 140
      // takes the small radius, 120 the middle one and 100 the large one.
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
    // Entries 31..59 mirror the first half, so entry 45 equals entry 15, which is 89. The next
    // loop repeats those 60 entries, so entry 105 is 89 as well.
    for (int32_t i = 31; i < 60; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(60 - i)];
    for (int32_t i = 60; i < 120; ++i) t[static_cast<size_t>(i)] = t[static_cast<size_t>(i - 60)];
    return t;
  }();
  return table;
}

void BinariseLocalMean(Image2D& image, int32_t radius) {
  const int32_t w = image.width();
  WindowSums<uint8_t, 1> window(w, image.height(), radius);
  // Works in place, which relies on each row being read into the window before its own result is
  // written over it.
  window.Run([&](int32_t k, auto& values) { std::copy_n(image[k], w, values[0]); },
             [&](int32_t y, const WindowRow<1>& sums) {
               uint8_t* row = image[y];
               for (int32_t x = 0; x < w; ++x) row[x] = row[x] >= sums.Mean(0, x) ? 255 : 0;
             });
}

bool BinariseDualMean(const Image2D& source, Image2D& destination, int32_t radius_a, int32_t radius_b) {
  if (!source.SameSize(destination)) return false;
  LocalMeans means(source);
  DualMean(source, destination, means, radius_a, radius_b);
  return true;
}

bool RidgeEdgeDensity(Image2D& image, const Image2D& orientation, int32_t radius) {
  if (!image.SameSize(orientation)) return false;
  const int32_t w = image.width(), h = image.height();
  // The result goes into a separate map because the 3 x 3 windows still need the unchanged black
  // and white rows of `image`.
  Image2D map = AllocImage2D(w, h).value();
  const auto& weights = OrientationWeightTable();
  std::vector<uint16_t> column_sums(static_cast<size_t>(w));
  WindowSums<uint8_t, 2> window(w, h, radius);
  window.Run(
      [&](int32_t k, auto& values) {
        MixedRow(image, k, column_sums, values[1]);
        const bool inner_row = k >= 1 && k <= h - 2;
        for (int32_t x = 0; x < w; ++x) {
          // Border pixels and background count neither as pixels nor as edges, so they do not thin
          // out the density next to them.
          const bool counted = inner_row && x >= 1 && x <= w - 2 && Foreground(orientation, k, x);
          values[0][x] = counted ? 1 : 0;
          values[1][x] = counted ? values[1][x] : 0;
        }
      },
      [&](int32_t y, const WindowRow<2>& sums) {
        for (int32_t x = 0; x < w; ++x) {
          const int64_t counted = sums.Sum(0, x), edges = sums.Sum(1, x);
          const int32_t code = orientation[y][x] & 0x7F;
          // Codes 120..127 have no table entry and get the full weight of 100.
          const int64_t weight = code < 120 ? weights[static_cast<size_t>(code)] : 100;
          // The steps run from left to right in whole numbers: 30 edges among 50 counted pixels
          // give 7650 / 50 = 153, and a weight of 78 makes that 119. Edges never outnumber counted
          // pixels and weights stop at 100, so the value fits a byte.
          map[y][x] = counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted * weight / 100);
        }
      });
  CopyImage2D(map, image);
  return true;
}

bool BinariseByDensity(Image2D& image, const Image2D& density, const DensityRadii& radii) {
  if (!image.SameSize(density)) return false;
  // The means are taken from this copy, since `image` itself receives the result.
  const Image2D original = image;
  LocalMeans means(original);
  ByDensity(image, density, means, radii);
  return true;
}

bool Binarise(Image2D& image, Image2D& work, const Image2D& orientation, const BinariseSettings& settings) {
  if (!image.SameSize(work) || !image.SameSize(orientation)) return false;
  // Without the adaptive step only the middle radius matters, and `work` is left as it was.
  if (!settings.adaptive) {
    BinariseLocalMean(image, settings.radii.radius_mid);
    return true;
  }
  // Both steps take means of the same image: radii 3 and 7 are shared.
  // Both steps take means of the image before it is binarised: radii 3 and 7
  // are shared.
  LocalMeans means(image);
  // From here `work` holds in turn the first black and white version, its edge density and the
  // smoothed density, which ByDensity reads; the order of these calls is fixed by that.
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
  // Rows above and at the current one, as they were before filtering.
  std::vector<uint8_t> above(image[0], image[0] + w), current(static_cast<size_t>(w));
  for (int32_t y = 1; y < h - 1; ++y) {
    std::copy_n(image[y], w, current.begin());
    for (int32_t x = 1; x < w - 1; ++x) {
      int32_t sum = 0;
      for (int32_t dx = -1; dx <= 1; ++dx) {
        sum += above[static_cast<size_t>(x + dx)] + current[static_cast<size_t>(x + dx)] + image[y + 1][x + dx];
      }
      // With pixels of 0 and 255, five white ones give 1275 and four give 1020, so white needs at
      // least five of nine.
      image[y][x] = sum >= 1152 ? 255 : 0;
    }
    // The saved current row becomes the row above for the next y, and the other buffer is refilled
    // at the top of the loop.
    std::swap(above, current);
  }
  // The outermost pixels have no full window and are set to white whatever they held.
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
  // Unlike RidgeEdgeDensity this applies no orientation weight. Three edges among four foreground
  // pixels give 765 / 4 = 191; an image without inner foreground gives 0 instead of dividing by
  // zero.
  return counted == 0 ? 0 : static_cast<uint8_t>(edges * 255 / counted);
}

}  // namespace qz::fpalgo
