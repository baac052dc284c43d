// The ridge-orientation estimator shared by the block orientation field, the
// pixel orientation field and the ridge repair: four measures of grey-level
// change along the lines at 0, 30, 60 and 90 (1.5-degree units) give an
// orientation code and an unreliability.
#ifndef QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_
#define QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_

#include <cstdint>

#include "fpscan/algo/image_2d.h"

namespace qz::fpalgo {

inline constexpr uint8_t kOrientationUndefined = 127;

struct OrientationEstimate {
  int32_t code = kOrientationUndefined;  // 0..119, or 127 when undefined
  int32_t unreliability = 255;           // 0 (most reliable) .. 255
};

// h, f, v, r: non-negative change along the horizontal (orientation 0), the
// falling diagonal (30), the vertical (60) and the rising diagonal (90). The
// code interpolates between the two neighbouring lines of least change; when
// no measure exceeds `contrast_limit` the unreliability is 255 (the code is
// kept). Four equal measures give 127 and 255.
OrientationEstimate OrientationFromDifferences(int64_t h, int64_t f, int64_t v, int64_t r, int64_t contrast_limit);

// The four local differences of the pixels of row y: |c - left| + |c - right|,
// |c - upper left| + |c - lower right|, |c - up| + |c - down| and
// |c - lower left| + |c - upper right|, for columns 1..w - 2 of rows 1..h - 2;
// every other entry (the outermost rows and columns) is 0. Each output holds
// `image.width()` entries.
void LocalDifferencesRow(const Image2D& image, int32_t y, uint16_t* horizontal, uint16_t* falling, uint16_t* vertical,
                         uint16_t* rising);

}  // namespace qz::fpalgo

#endif  // QZ_FPSCAN_ALGO_ORIENTATION_ESTIMATE_H_
