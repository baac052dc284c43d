/*
 * Turns request numbers into pixel rectangles, and tablet points into area points. An area size is
 * first brought within limits, the window height is derived from it, and the window is then placed
 * on the screen. The buttons hang off the area's right and bottom edges. `title_type` packs 4-bit
 * fields that steer both the window height and the buttons, so the two must read the same nibbles.
 */
#include "signing/window/session_geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "signing/ink/sign_data.h"

namespace qz::window {
namespace {

uint32_t Nibble(uint32_t value, int index) {
  return (value >> (4 * index)) & 0xF;
}

// Zero means shown, so a `title_type` of 0 shows the close, OK and re-sign buttons.
Visibility VisibilityOf(uint32_t nibble) {
  if (nibble == 1) return Visibility::kHide;
  if (nibble == 0) return Visibility::kShow;
  return Visibility::kKeep;
}

// One coordinate of the window's origin: at `org` past the screen's edge
// for an `org` of 0 or more, else centred (+1). Summed in 64 bits, then kept
// where the window's far edge still has a 32-bit coordinate.
int32_t WindowOrigin(int32_t screen_start, int32_t screen_end, int32_t org, int32_t size) {
  // Centring a width of 800 on a screen from 0 to 1920 gives 1120 / 2 + 1 = 561. A window larger
  // than the screen starts before its edge.
  const int64_t at =
      org >= 0 ? int64_t{screen_start} + org : (int64_t{screen_end} - screen_start - size) / 2 + screen_start + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(at, INT32_MIN, int64_t{INT32_MAX} - size));
}

}  // namespace

AreaSize SessionAreaSize(uint32_t width, uint32_t height) {
  // The values are unsigned, so a -1 converted by the caller arrives as 4294967295 and is cut to
  // the maximum, not raised to the minimum.
  if (width > ink::kMaxSignCanvasWidth) width = ink::kMaxSignCanvasWidth;
  if (height > ink::kMaxSignCanvasHeight) height = ink::kMaxSignCanvasHeight;
  if (width < 400) width = 400;
  if (height < 200) height = 200;
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

bool HasButtonStripBelow(uint32_t title_type) {
  const bool ok_below = Nibble(title_type, 3) == 1 && Nibble(title_type, 2) == 0;
  const bool resign_below = Nibble(title_type, 5) == 1 && Nibble(title_type, 4) == 0;
  return ok_below || resign_below;
}

int32_t SessionWindowHeight(int32_t area_height, uint32_t title_type) {
  // With the area starting at 40, a button below it ends at height + 75: inside height + 88, but
  // past height + 68.
  return area_height + (HasButtonStripBelow(title_type) ? 88 : 68);
}

imaging::Rect SessionWindowRect(const imaging::Rect& screen, int32_t org_x, int32_t org_y, int32_t width,
                                int32_t window_height) {
  const int32_t x = WindowOrigin(screen.left, screen.right, org_x, width);
  const int32_t y = WindowOrigin(screen.top, screen.bottom, org_y, window_height);
  if (x == 0 && y == 0) return {1, 1, width, window_height};
  return {x, y, x + width, y + window_height};
}

ButtonLayout LayoutButtons(const imaging::Rect& area_in_window, uint32_t title_type, int32_t init_mode,
                           int32_t finger_fap) {
  const int32_t w = area_in_window.right;
  const int32_t b = area_in_window.bottom;
  const int32_t d = init_mode == 1 ? 90 : 59;
  ButtonLayout layout;
  layout.close = {{w - 33, 5, w - 33 + 27, 5 + 27}, VisibilityOf(Nibble(title_type, 0))};
  const int32_t ok_y = Nibble(title_type, 3) == 1 ? b + 5 : 5;
  layout.ok = {{w - d - 38, ok_y, w - 38, ok_y + 30}, VisibilityOf(Nibble(title_type, 2))};
  const int32_t resign_y = Nibble(title_type, 5) == 1 ? b + 5 : 5;
  // For w = 800 and d = 59, re-sign spans 639 to 698 and OK 703 to 762, which leaves a gap of 5.
  const int32_t resign_x = w - 2 * d - 43;
  layout.resign = {{resign_x, resign_y, resign_x + d, resign_y + 30}, VisibilityOf(Nibble(title_type, 4))};
  if (finger_fap >= 0) {
    layout.finger = ButtonPlace{{resign_x - 95, resign_y, resign_x - 5, resign_y + 30}, Visibility::kKeep};
  }
  return layout;
}

std::optional<AreaPoint> MapDevicePoint(const imaging::Rect& area, uint32_t device_x, uint32_t device_y, int32_t max_x,
                                        int32_t max_y) {
  if (max_x <= 0 || max_y <= 0) return std::nullopt;
  // Computed in double, since the product could overflow 32 bits.
  const double fx = double(area.right - area.left) * device_x / max_x + area.left + 0.5;
  const double fy = double(area.bottom - area.top) * device_y / max_y + area.top + 0.5;
  const int32_t x = static_cast<int32_t>(std::trunc(fx));
  const int32_t y = static_cast<int32_t>(std::trunc(fy));
  // For an area from 0 to 800, a device point at its maximum maps to 800 and is dropped.
  if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return std::nullopt;
  return AreaPoint{x, y};
}

}  // namespace qz::window
