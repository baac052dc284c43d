/*
 * Checks the arithmetic that turns a request's numbers into a session's layout: the size of the
 * signing area, the window around it and the place of each button. The last test covers the way
 * back from a tablet's coordinates to a pixel of the area. Expected values are worked out for
 * fixed screens and areas, so no window is opened.
 */
#include "signing/window/session_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qz::window {
namespace {

TEST(SessionAreaSizeTest, CutsAndRaisesAsUnsignedValues) {
  EXPECT_EQ(SessionAreaSize(300, 100), (AreaSize{400, 200}));
  EXPECT_EQ(SessionAreaSize(2000, 900), (AreaSize{1262, 736}));
  // As an unsigned value -1 is the largest there is, so it is cut to the upper bound and not
  // raised to the lower one.
  EXPECT_EQ(SessionAreaSize(static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)), (AreaSize{1262, 736}));
  EXPECT_EQ(SessionAreaSize(600, 400), (AreaSize{600, 400}));
}

// A 200 high area makes a 268 high window, and a button below adds 20. The digit 1 in 0x1000 or
// 0x100000 puts a button below; a 1 or 2 in the next lower digit cancels the growth, as in 0x1100
// and 0x1200.
TEST(SessionWindowTest, HeightGrowsOnlyForAShownButtonBelowTheArea) {
  struct Case {
    uint32_t title_type;
    int32_t height;
  } cases[] = {{0, 268}, {0x1000, 288}, {0x1100, 268}, {0x100000, 288}, {0x110000, 268}, {0x1200, 268}};
  for (const Case& c : cases) EXPECT_EQ(SessionWindowHeight(200, c.title_type), c.height) << std::hex << c.title_type;
}

TEST(SessionWindowTest, PlacesCentredOrAtOriginAndAvoidsTheCorner) {
  const imaging::Rect screen{0, 0, 1920, 1080};
  // A negative origin centres the window: (1920 - 600) / 2 + 1 = 661 and (1080 - 468) / 2 + 1 =
  // 307.
  EXPECT_EQ(SessionWindowRect(screen, -1, -1, 600, 468), (imaging::Rect{661, 307, 1261, 775}));
  EXPECT_EQ(SessionWindowRect(screen, 10, 20, 600, 468), (imaging::Rect{10, 20, 610, 488}));
  // At the very corner only left and top move to 1; right and bottom stay, so the window is a
  // pixel smaller each way. The next case shows that a screen starting elsewhere gets no such
  // shift.
  EXPECT_EQ(SessionWindowRect(screen, 0, 0, 400, 268), (imaging::Rect{1, 1, 400, 268}));
  EXPECT_EQ(SessionWindowRect({100, 50, 1100, 850}, 0, 0, 400, 268), (imaging::Rect{100, 50, 500, 318}));
}

// Origins up to the 32-bit edges: summed without overflow, and a window that
// would reach past the largest coordinate moved back until it ends there.
TEST(SessionWindowTest, OriginsAtThe32BitEdgesKeepTheWindowWhole) {
  constexpr int32_t kMax = INT32_MAX;
  constexpr int32_t kMin = INT32_MIN;
  // In the second case 100 + (kMax - 100) is kMax, so left goes back to kMax - 600. In the third
  // the window ends exactly at kMax and stays. kMin is a negative origin like -1 and centres:
  // -1920 + 661 = -1259.
  struct Case {
    imaging::Rect screen;
    int32_t org_x, org_y;
    imaging::Rect expected;
  } cases[] = {
      {{0, 0, 1920, 1080}, kMax, kMax, {kMax - 600, kMax - 468, kMax, kMax}},
      {{100, 50, 2020, 1130}, kMax - 100, kMax - 50, {kMax - 600, kMax - 468, kMax, kMax}},
      {{0, 0, 1920, 1080}, kMax - 600, 10, {kMax - 600, 10, kMax, 478}},
      {{0, 0, 1920, 1080}, kMin, kMin, {661, 307, 1261, 775}},
      {{-1920, 0, 0, 1080}, kMin, 0, {-1259, 0, -659, 468}},
      {{kMin, kMin, kMin + 1920, kMin + 1080}, kMin, 0, {kMin + 661, kMin, kMin + 1261, kMin + 468}},
      {{kMax - 1920, 0, kMax, 1080}, -1, kMax, {kMax - 1259, kMax - 468, kMax - 659, kMax}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SessionWindowRect(c.screen, c.org_x, c.org_y, 600, 468), c.expected) << c.org_x << "," << c.org_y;
  }
}

TEST(LayoutButtonsTest, PlacesButtonsFromTheRightEdge) {
  const ButtonLayout layout = LayoutButtons({0, 40, 600, 440}, 0, 0, 0);
  EXPECT_EQ(layout.close.rect, (imaging::Rect{567, 5, 594, 32}));
  EXPECT_EQ(layout.ok.rect, (imaging::Rect{503, 5, 562, 35}));
  // Each button ends 5 to the left of the one before it: ok starts at 503, so resign ends at 498.
  EXPECT_EQ(layout.resign.rect, (imaging::Rect{439, 5, 498, 35}));
  ASSERT_TRUE(layout.finger.has_value());
  EXPECT_EQ(layout.finger->rect, (imaging::Rect{344, 5, 434, 35}));
  EXPECT_EQ(layout.close.visibility, Visibility::kShow);
}

TEST(LayoutButtonsTest, NibblesMoveAndHideButtons) {
  const ButtonLayout below = LayoutButtons({0, 40, 400, 240}, 0x101000, 1, -1);
  // The area ends at 240, so buttons below it start at 245.
  EXPECT_EQ(below.ok.rect, (imaging::Rect{272, 245, 362, 275}));  // d = 90 in replay
  EXPECT_EQ(below.resign.rect, (imaging::Rect{177, 245, 267, 275}));
  EXPECT_FALSE(below.finger.has_value());

  const ButtonLayout hidden = LayoutButtons({0, 40, 400, 240}, 0x010101, 0, 0);
  EXPECT_EQ(hidden.close.visibility, Visibility::kHide);
  EXPECT_EQ(hidden.ok.visibility, Visibility::kHide);
  EXPECT_EQ(hidden.resign.visibility, Visibility::kHide);
  // A digit of 2 is not the same as hiding: the button's visibility is left as it is.
  const ButtonLayout kept = LayoutButtons({0, 40, 400, 240}, 0x020202, 0, 0);
  EXPECT_EQ(kept.close.visibility, Visibility::kKeep);
  EXPECT_EQ(kept.ok.visibility, Visibility::kKeep);
  EXPECT_EQ(kept.resign.visibility, Visibility::kKeep);
}

// The scaled value is rounded to the nearest pixel before the edge test. 10197 * 600 / 10206 is
// 599.47 and gives 599, while 10198 gives 599.53, rounds to 600 and falls outside. A range of 0
// gives no point.
TEST(MapDevicePointTest, MapsEachModelsRangeAndExcludesRightAndBottomEdges) {
  struct Case {
    imaging::Rect area;
    uint32_t x, y;
    int32_t max_x, max_y;
    std::optional<AreaPoint> expected;
  } cases[] = {
      {{0, 0, 600, 400}, 5103, 3247, 10206, 6494, AreaPoint{300, 200}},
      {{0, 0, 600, 400}, 10206, 6494, 10206, 6494, std::nullopt},
      {{0, 0, 600, 400}, 10197, 6485, 10206, 6494, AreaPoint{599, 399}},
      {{0, 0, 600, 400}, 10198, 6485, 10206, 6494, std::nullopt},
      {{0, 0, 600, 400}, 10197, 6486, 10206, 6494, std::nullopt},
      {{0, 0, 600, 400}, 0, 0, 10206, 6494, AreaPoint{0, 0}},
      {{0, 0, 1262, 736}, 65535, 0, 65535, 40960, std::nullopt},
      {{0, 0, 400, 200}, 2540, 1524, 5080, 3048, AreaPoint{200, 100}},
      {{0, 0, 400, 200}, 100, 100, 0, 3048, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapDevicePoint(c.area, c.x, c.y, c.max_x, c.max_y), c.expected) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace qz::window
