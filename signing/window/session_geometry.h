// The signing window's geometry for one session, as pure functions of the
// request parameters: the area size, the window rectangle, the places of the
// four buttons, and the mapping of a tablet point into the area.
#ifndef QZ_SIGNING_WINDOW_SESSION_GEOMETRY_H_
#define QZ_SIGNING_WINDOW_SESSION_GEOMETRY_H_

#include <cstdint>
#include <optional>

#include "imaging/rect.h"

namespace qz::window {

struct AreaSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const AreaSize&) const = default;
};

inline constexpr int32_t kTitleBarHeight = 40;
inline constexpr int32_t kBelowAreaStripHeight = 48;

// `width` and `height` as unsigned request values, cut to 1262 by 736 and
// raised to 400 by 200.
AreaSize SessionAreaSize(uint32_t width, uint32_t height);

// Whether the OK or re-sign button sits below the area and is shown
// (`titleType` nibbles 3/2 and 5/4), which makes the window 20 pixels higher.
bool HasButtonStripBelow(uint32_t title_type);

// h + 68, or h + 88 with a button strip below the area.
int32_t SessionWindowHeight(int32_t area_height, uint32_t title_type);

// The window's screen rectangle: at `screen` + (org_x, org_y) for origins of
// 0 or more, else centred (+1). A window at (0, 0) becomes (1, 1, w, H). An
// origin whose window would reach past the largest 32-bit coordinate (an
// nOrgX near 2^31) is moved back until it fits. `width` and `window_height`
// are not negative.
imaging::Rect SessionWindowRect(const imaging::Rect& screen, int32_t org_x, int32_t org_y, int32_t width,
                                int32_t window_height);

enum class Visibility { kKeep, kShow, kHide };

struct ButtonPlace {
  imaging::Rect rect;
  Visibility visibility = Visibility::kKeep;
};

struct ButtonLayout {
  ButtonPlace close;
  ButtonPlace ok;
  ButtonPlace resign;
  std::optional<ButtonPlace> finger;  // placed only when fingerFap >= 0
};

// Places the buttons over the area given in window coordinates.
ButtonLayout LayoutButtons(const imaging::Rect& area_in_window, uint32_t title_type, int32_t init_mode,
                           int32_t finger_fap);

// Whether `titleType` hides the title text (nibble 6 non-zero).
inline bool TitleTextHidden(uint32_t title_type) {
  return ((title_type >> 24) & 0xF) != 0;
}

// Maps a device point into `area` with the tablet's maxima, rounding half up;
// nullopt when the point falls outside the area (right and bottom exclusive)
// or a maximum is not positive.
struct AreaPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const AreaPoint&) const = default;
};
std::optional<AreaPoint> MapDevicePoint(const imaging::Rect& area, uint32_t device_x, uint32_t device_y, int32_t max_x,
                                        int32_t max_y);

}  // namespace qz::window

#endif  // QZ_SIGNING_WINDOW_SESSION_GEOMETRY_H_
