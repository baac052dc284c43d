// A rectangle in whole pixels, right and bottom exclusive, as the window
// system's rectangles are: the ink engine's canvas and ink bounds, the signing
// window's screen, window and area rectangles.
#ifndef QZ_IMAGING_RECT_H_
#define QZ_IMAGING_RECT_H_

#include <cstdint>

namespace qz::imaging {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  int32_t width() const { return right - left; }
  int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace qz::imaging

#endif  // QZ_IMAGING_RECT_H_
