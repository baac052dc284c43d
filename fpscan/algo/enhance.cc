/*
 * Filters grey images through WindowSums, whose first callback supplies row k and whose second
 * receives the window sums of row y. Writing results in place relies on each row being supplied
 * before it is overwritten.
 */
#include "fpscan/algo/enhance.h"

#include <algorithm>
#include <cstdlib>

#include "fpscan/algo/window_sums.h"

namespace qz::fpalgo {

void Smooth3x3(Image2D& image) { BoxMean(image, 1); }

void BoxMean(Image2D& image, int32_t radius) {
  const int32_t w = image.width();
  WindowSums<uint8_t, 1> window(w, image.height(), radius);
  window.Run([&](int32_t k, auto& values) { std::copy_n(image[k], w, values[0]); },
             [&](int32_t y, const WindowRow<1>& sums) {
               uint8_t* row = image[y];
               for (int32_t x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(sums.Mean(0, x));
             });
}

bool NormaliseLocalContrast(const Image2D& image, Image2D& mean, int32_t radius) {
  if (!image.SameSize(mean)) return false;
  const int32_t w = image.width();
  WindowSums<uint8_t, 1> window(w, image.height(), radius);
  // `mean` is input and output at once: the differences of a row are taken from it before that row
  // receives its stretched values.
  window.Run(
      [&](int32_t k, auto& values) {
        const uint8_t* i_row = image[k];
        const uint8_t* m_row = mean[k];
        for (int32_t x = 0; x < w; ++x) values[0][x] = static_cast<uint8_t>(std::abs(m_row[x] - i_row[x]));
      },
      [&](int32_t y, const WindowRow<1>& sums) {
        const uint8_t* i_row = image[y];
        uint8_t* m_row = mean[y];
        for (int32_t x = 0; x < w; ++x) {
          const int32_t d = static_cast<int32_t>(sums.Mean(0, x));
          const int32_t m = m_row[x], i = i_row[x];
          const int32_t lo = d > m ? 0 : m - d;
          const int32_t hi = std::min(m + d, 255);
          int32_t out;
          // This happens only when D is 0; without this case the tests below would force the pixel
          // to 0 or 255.
          if (hi == lo) {
            out = i;
          } else if (i <= lo) {
            out = 0;
          } else if (i >= hi) {
            out = 255;
          } else {
            // With M = 100, D = 20 and I = 90 the range is 80..120 and the result 10 * 255 / 40 =
            // 63.
            out = (i - lo) * 255 / (hi - lo);
          }
          m_row[x] = static_cast<uint8_t>(out);
        }
      });
  return true;
}

}  // namespace qz::fpalgo
