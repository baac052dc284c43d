/*
 * Checks where a fingerprint picture is placed, how ink is rescaled into a target rectangle, and
 * what the exported images then hold. The geometry tests work on a plain PenEngine, pass it to
 * PlaceFinger or ScaleToRectangle and read the resulting points, bounds and canvas. The later
 * tests fill an InkEngine, by Initialize, SetColor and RecordPoint or by loading sign data, save
 * it to an encoded file and decode that again; the helpers tell ink from fingerprint by colour,
 * black against red.
 */
#include "signing/ink/finger_placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imaging/codec.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/failing_allocation.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

using imaging::Image;
using imaging::RectF;

constexpr imaging::Rect kCanvas{0, 0, 400, 300};

// A main canvas holding a stroke through `points` at pressure 800, level 2.
PenEngine EngineWithInk(std::initializer_list<std::pair<int, int>> points) {
  // The colour record goes in first, so the ink starts at points[1], which a later test indexes;
  // no pen up is recorded.
  PenEngine engine;
  engine.canvas = kCanvas;
  engine.AppendRecord(ColorRecord(0xFF000000));
  bool first = true;
  for (const auto& [x, y] : points) {
    engine.Append(first ? PenPointType::kDown : PenPointType::kMove, x, y, Word(2, 800));
    first = false;
  }
  return engine;
}

// Pixels of dark ink in an encoded picture.
int DarkPixels(const std::vector<uint8_t>& file) {
  const std::optional<Image> image = imaging::DecodeImage(file);
  if (!image) return -1;
  int dark = 0;
  // Red below 80 is enough to tell the ink: the fingerprint's red is 255, and so is that of a
  // white ground.
  for (const imaging::Argb p : image->pixels()) dark += imaging::AlphaOf(p) > 128 && imaging::RedOf(p) < 80;
  return dark;
}

// The columns of a picture that hold dark ink, and the first and last of them.
struct InkColumns {
  int count = 0, first = -1, last = -1;
};
// A column counts once however many ink pixels it has, so count falls below last - first + 1 where
// the ink has gaps; first stays -1 without ink.
InkColumns InkColumnsOf(const Image& image) {
  InkColumns columns;
  for (int x = 0; x < image.width(); ++x) {
    bool ink = false;
    for (int y = 0; y < image.height() && !ink; ++y) {
      const imaging::Argb p = image.pixel(x, y);
      ink = imaging::AlphaOf(p) > 128 && imaging::RedOf(p) < 80;
    }
    if (!ink) continue;
    ++columns.count;
    if (columns.first < 0) columns.first = x;
    columns.last = x;
  }
  return columns;
}

// Pixels of the red fingerprint picture.
int RedPixels(const Image& image) {
  int red = 0;
  for (const imaging::Argb p : image.pixels()) red += imaging::RedOf(p) > 200 && imaging::GreenOf(p) < 60;
  return red;
}

class FingerPlacementTest : public StateDirTest {};

// The picture keeps its size where it fits and otherwise shrinks by the tighter side: 800 by 300
// takes min(400 / 800, 300 / 300) = 0.5 and becomes 400 by 150.
TEST_F(FingerPlacementTest, WithoutInkThePictureSitsTopLeftInItsSizeOrScaledToFit) {
  const PenEngine engine;
  EXPECT_EQ(PlaceFinger(engine, Image::Filled(50, 60, 0xFFFF0000), kCanvas), (RectF{0, 0, 50, 60}));
  EXPECT_EQ(PlaceFinger(engine, Image::Filled(400, 300, 0xFFFF0000), kCanvas), (RectF{0, 0, 400, 300}));
  EXPECT_EQ(PlaceFinger(engine, Image::Filled(800, 300, 0xFFFF0000), kCanvas), (RectF{0, 0, 400, 150}));
  EXPECT_EQ(PlaceFinger(engine, Image::Filled(100, 600, 0xFFFF0000), kCanvas), (RectF{0, 0, 50, 300}));
}

TEST_F(FingerPlacementTest, BesideInkThePictureIsHalfItsWidthAndNoTallerThanItAllows) {
  // Ink box with the margin of 2: (98, 98) to (302, 142), 204 by 44.
  const PenEngine engine = EngineWithInk({{100, 100}, {300, 140}});
  // The picture is centred in this box: 102 by 40 lands at x = 98 + (204 - 102) / 2 = 149 and y =
  // 98 + (44 - 40) / 2 = 100.
  EXPECT_EQ(InkBoundsWithMargin(engine), (imaging::Rect{98, 98, 302, 142}));
  // Half as wide as the ink (102 / 51 = 2) would be 2 * 20 = 40 high: under 1.4 × 44.
  EXPECT_EQ(PlaceFinger(engine, Image::Filled(51, 20, 0xFFFF0000), kCanvas), (RectF{149, 100, 102, 40}));
  // Far taller than 1.4 times the ink: shrunk to the ink's height.
  const RectF tall = PlaceFinger(engine, Image::Filled(50, 200, 0xFFFF0000), kCanvas);
  EXPECT_FLOAT_EQ(tall.height, 44);
  EXPECT_FLOAT_EQ(tall.width, 11);
  EXPECT_FLOAT_EQ(tall.x, 98 + (204 - 11) / 2.0f);
  EXPECT_FLOAT_EQ(tall.y, 98);
}

// The margin of 2 would reach from (-1, -2) to (401, 301); it is cut at the canvas.
TEST_F(FingerPlacementTest, MarginStaysInsideTheCanvas) {
  const PenEngine engine = EngineWithInk({{1, 0}, {399, 299}});
  EXPECT_EQ(InkBoundsWithMargin(engine), (imaging::Rect{0, 0, 400, 300}));
}

// The heights sit on both sides of the limit: 278 leaves a slack of 22, so 11 - 10 = 1, while 280
// leaves exactly 20 and keeps the full half, 10.
TEST_F(FingerPlacementTest, InkThatFitsIsOnlyMovedAndSitsTenPixelsAboveCentre) {
  struct Case {
    int ink_height, expected_oy;
  };
  // Target 400 × 300, ink 50 wide: ox = (400 - 50) / 2 = 175; oy is half the
  // vertical slack, less 10 when twice it exceeds 20.
  for (const Case c : {Case{20, 140 - 10}, Case{278, 11 - 10}, Case{280, 10}, Case{290, 5}}) {
    PenEngine engine = EngineWithInk({{100, 5}, {150, 5 + c.ink_height}});
    ScaleToRectangle(engine, kCanvas);
    EXPECT_THAT(engine.points,
                ::testing::ElementsAre(
                    ColorRecord(0xFF000000), tagPenPoint{2, 175, static_cast<uint16_t>(c.expected_oy), Word(2, 800)},
                    tagPenPoint{0, 225, static_cast<uint16_t>(c.expected_oy + c.ink_height), Word(2, 800)}))
        << c.ink_height;
    EXPECT_EQ(engine.canvas, kCanvas);
  }
}

// In the last case ink of 560 by 200 goes into 500 by 100: min(495 / 560, 95 / 200) = 0.475 gives
// 266 by 95 and turns pressure 800 into 380.
TEST_F(FingerPlacementTest, AWideTargetTakesTheScaleAtWhichTheInkFitsBothWays) {
  struct Case {
    std::pair<int, int> a, b;
    imaging::Rect target;
    float scale;  // min(1, (tw - 5) / ink width, (th - 5) / ink height)
  };
  // Ten times as wide as high, the target still takes the horizontal scale
  // where that is the smaller; a line 2 pixels high takes it too.
  for (const Case& c : {Case{{0, 0}, {2000, 100}, imaging::Rect{0, 0, 1000, 100}, 995 / 2000.0f},
                        Case{{20, 100}, {580, 102}, imaging::Rect{0, 0, 500, 100}, 495 / 560.0f},
                        Case{{20, 100}, {580, 160}, imaging::Rect{0, 0, 500, 100}, 495 / 560.0f},
                        Case{{20, 100}, {580, 300}, imaging::Rect{0, 0, 500, 100}, 95 / 200.0f}}) {
    PenEngine engine = EngineWithInk({c.a, c.b});
    ScaleToRectangle(engine, c.target);
    const int ink_w = c.b.first - c.a.first, ink_h = c.b.second - c.a.second;
    EXPECT_EQ(engine.ink_bounds.width(), static_cast<int>(ink_w * c.scale + 0.499f)) << ink_w << "x" << ink_h;
    EXPECT_EQ(engine.ink_bounds.height(), static_cast<int>(ink_h * c.scale + 0.499f)) << ink_w << "x" << ink_h;
    // Centred: the slack splits evenly (within a pixel), less 10 above.
    EXPECT_NEAR(engine.ink_bounds.left, c.target.right - engine.ink_bounds.right, 1);
    EXPECT_GE(engine.ink_bounds.top, 0);
    EXPECT_LE(engine.ink_bounds.bottom, c.target.bottom);
    // Pressure shrinks with the ink, since it sets the drawn width, while the level in the word
    // stays.
    EXPECT_EQ(PressureOf(engine.points[1].word), static_cast<int>(800 * c.scale + 0.499f));
    EXPECT_EQ(WidthLevelOf(engine.points[1].word), 2);
  }
}

// A target of 3 less the allowance of 5 is negative, and a vertical stroke or single dot has no
// width to divide by, so the plain quotients of the test above cannot serve here; points must
// still land in the target and pressure stay at least 1.
TEST_F(FingerPlacementTest, HostileTargetsAndFlatInkGiveAFinitePositiveScale) {
  struct Case {
    std::pair<int, int> a, b;
    imaging::Rect target;
  };
  for (const Case& c :
       {Case{{100, 50}, {100, 250}, imaging::Rect{0, 0, 3, 3}}, Case{{10, 80}, {390, 80}, imaging::Rect{0, 0, 1, 1}},
        Case{{10, 80}, {10, 80}, imaging::Rect{0, 0, 200, 100}}, Case{{0, 0}, {399, 299}, imaging::Rect{0, 0, 5, 5}}}) {
    PenEngine engine = EngineWithInk({c.a, c.b});
    ScaleToRectangle(engine, c.target);
    EXPECT_EQ(engine.canvas, BoundTarget(c.target));
    for (const tagPenPoint& p : engine.points) {
      // A colour record is no ink point, so the limits on position and pressure do not apply to
      // it.
      if (IsType(p, PenPointType::kColor)) continue;
      EXPECT_LE(p.x, c.target.right + 1);
      EXPECT_LE(p.y, c.target.bottom + 1);
      EXPECT_GE(PressureOf(p.word), 1);
    }
    EXPECT_LE(engine.ink_bounds.left, engine.ink_bounds.right);
    EXPECT_LE(engine.ink_bounds.top, engine.ink_bounds.bottom);
  }
  // Empty and negative sides become 1 and long ones 8192, so 10 + 8192 = 8202; the span from
  // INT32_MIN to INT32_MAX is wider than an int32_t holds and must still come out as 8192.
  EXPECT_EQ(BoundTarget(imaging::Rect{0, 0, 0, -5}), (imaging::Rect{0, 0, 1, 1}));
  EXPECT_EQ(BoundTarget(imaging::Rect{10, 20, 100000, 30}), (imaging::Rect{10, 20, 8202, 30}));
  EXPECT_EQ(BoundTarget(imaging::Rect{INT32_MIN, 0, INT32_MAX, 10}).width(), 8192);
}

// The 200 by 100 picture goes into a 100 by 100 target at min(100 / 200, 100 / 100) = 0.5; its
// offset is scaled as well and then counted from the target's corner, giving (10, 15).
TEST_F(FingerPlacementTest, AFingerprintAloneScalesDownIntoTheTarget) {
  PenEngine engine;
  engine.canvas = kCanvas;
  engine.finger = Image::Filled(200, 100, 0xFFFF0000);
  engine.finger_rect = {10, 20, 200, 100};
  ScaleToRectangle(engine, imaging::Rect{5, 5, 105, 105});
  EXPECT_EQ(engine.finger_rect, (RectF{5 + 10 * 0.5f, 5 + 20 * 0.5f, 100, 50}));
  EXPECT_EQ(engine.canvas, (imaging::Rect{5, 5, 105, 105}));
  EXPECT_EQ(engine.ink_bounds, (imaging::Rect{5, 5, 105, 55}));

  // With neither ink nor fingerprint there is nothing to scale, and the canvas must not turn into
  // the target.
  PenEngine empty;
  empty.canvas = kCanvas;
  ScaleToRectangle(empty, imaging::Rect{0, 0, 10, 10});
  EXPECT_EQ(empty.canvas, kCanvas);
  EXPECT_EQ(empty.ink_bounds, kResetBounds);
}

TEST_F(FingerPlacementTest, RescaledExportHasTheTargetSizeAndRestoresTheEngine) {
  InkEngine engine;
  engine.Initialize(1, kCanvas, 4, 1024);
  engine.SetColor(0xFF000000);
  engine.RecordPoint(20, 30, Word(4, 600), PenPointType::kDown);
  engine.RecordPoint(380, 280, Word(4, 600), PenPointType::kMove);
  engine.RecordPoint(390, 290, Word(4, 600), PenPointType::kUp);
  const Image finger = Image::Filled(60, 80, 0xFFFF0000);
  engine.DrawFinger(nullptr, &finger);
  // Taken once, before the loop: four exports in a row are compared with it, so a state that
  // drifts a little at each would show.
  const PenEngine before = engine.MainSnapshot();

  for (const imaging::Rect target : {imaging::Rect{0, 0, 200, 100}, imaging::Rect{0, 0, 1000, 40},
                                     imaging::Rect{0, 0, 0, 0}, imaging::Rect{0, 0, 9000, 20}}) {
    std::vector<uint8_t> file;
    ASSERT_TRUE(engine.SaveImageToRect(&file, SignImageKind::kOpaquePng, target));
    const std::optional<Image> image = imaging::DecodeImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), BoundTarget(target).width());
    EXPECT_EQ(image->height(), BoundTarget(target).height());
    const PenEngine after = engine.MainSnapshot();
    EXPECT_EQ(after.points, before.points);
    EXPECT_EQ(after.ink_bounds, before.ink_bounds);
    EXPECT_EQ(after.canvas, before.canvas);
    EXPECT_EQ(after.finger_rect, before.finger_rect);
    EXPECT_FLOAT_EQ(after.base_width, 4.0f);
  }
  // The ink (black) and the fingerprint (red) both land in a 200 × 100 export.
  std::vector<uint8_t> file;
  ASSERT_TRUE(engine.SaveImageToRect(&file, SignImageKind::kOpaquePng, imaging::Rect{0, 0, 200, 100}));
  const Image image = *imaging::DecodeImage(file);
  int black = 0, red = 0;
  for (const imaging::Argb p : image.pixels()) {
    black += imaging::RedOf(p) < 80 && imaging::GreenOf(p) < 80;
    red += imaging::RedOf(p) > 200 && imaging::GreenOf(p) < 60;
  }
  EXPECT_GT(black, 50);
  EXPECT_GT(red, 50);
}

TEST_F(FingerPlacementTest, AnExportWithoutMemoryForItsPictureLeavesTheInkAsItWas) {
  InkEngine engine;
  engine.Initialize(1, kCanvas, 3, 1024);
  engine.SetColor(0xFF000000);
  engine.RecordPoint(40, 150, Word(3, 700), PenPointType::kDown);
  for (int x = 50; x <= 360; x += 10) engine.RecordPoint(x, 150 + (x % 40) - 20, Word(3, 700), PenPointType::kMove);
  engine.RecordPoint(360, 150, Word(3, 700), PenPointType::kUp);
  std::vector<uint8_t> image_before, data_before;
  ASSERT_TRUE(engine.SaveImage(&image_before, SignImageKind::kPng));
  ASSERT_TRUE(engine.SaveSignData(&data_before));
  ASSERT_GT(DarkPixels(image_before), 500);

  // The picture of a 1000 × 800 export (3.2 MB) cannot be had, nor that of
  // the canvas itself: both answer "not made" and leave the output alone.
  {
    // The limit is 480,000 bytes, one 400 by 300 picture at 4 bytes a pixel, so the pictures of
    // both exports are refused while small allocations go through.
    const FailLargeAllocations no_room(400 * 300 * 4);
    // The 7 stands for earlier content; it must still be there after both failures.
    std::vector<uint8_t> file{7};
    EXPECT_FALSE(engine.SaveImageToRect(&file, SignImageKind::kPng, imaging::Rect{0, 0, 1000, 800}));
    EXPECT_FALSE(engine.SaveImage(&file, SignImageKind::kPng));
    EXPECT_THAT(file, ::testing::ElementsAre(7));
    // Ties the two failed saves to refused memory rather than to some other cause.
    EXPECT_GE(no_room.failures(), 2);
  }

  // The next image at the session's own size is the one before, ink and all,
  // and the sign data still states the session's canvas and replays.
  std::vector<uint8_t> image_after, data_after;
  ASSERT_TRUE(engine.SaveImage(&image_after, SignImageKind::kPng));
  // Compared byte for byte, so a canvas or point left rescaled by the failed export would show.
  EXPECT_EQ(image_after, image_before);
  const std::optional<Image> decoded = imaging::DecodeImage(image_after);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width(), 400);
  EXPECT_EQ(decoded->height(), 300);
  ASSERT_TRUE(engine.SaveSignData(&data_after));
  EXPECT_EQ(data_after, data_before);
  const std::optional<ParsedSignData> parsed = ParseSignData(data_after);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->header.canvas_width, 400);
  EXPECT_EQ(parsed->header.canvas_height, 300);
  InkEngine replay;
  EXPECT_EQ(replay.LoadSignData(data_after), 1);

  // With memory again the same export is made.
  std::vector<uint8_t> rescaled;
  ASSERT_TRUE(engine.SaveImageToRect(&rescaled, SignImageKind::kPng, imaging::Rect{0, 0, 1000, 800}));
  EXPECT_GT(DarkPixels(rescaled), 500);
}

TEST_F(FingerPlacementTest, ARescaledImageHoldsTheWholeSignature) {
  // Six waves, 560 by 60, on a 600 × 400 area; and a line 2 pixels high.
  auto wave = [](int height) {
    auto engine = std::make_unique<InkEngine>();
    engine->Initialize(1, imaging::Rect{0, 0, 600, 400}, 2, 1024);
    engine->SetColor(0xFF000000);
    engine->RecordPoint(20, 200, Word(2, 700), PenPointType::kDown);
    for (int x = 24; x < 580; x += 4) {
      // Six full sine periods over 560 pixels, height / 2 to either side of y 200; at height 2
      // that is one pixel up or down.
      const int y = 200 + static_cast<int>(std::lround(height / 2.0 * std::sin(6 * 2 * M_PI * (x - 20) / 560.0)));
      engine->RecordPoint(x, y, Word(2, 700), PenPointType::kMove);
    }
    engine->RecordPoint(580, 200 + height / 2, Word(2, 700), PenPointType::kUp);
    return engine;
  };
  for (const int height : {60, 2}) {
    const std::unique_ptr<InkEngine> engine = wave(height);
    InkColumns at[2];
    // 500 by 100 is exactly five times as wide as high and 499 falls just short; the two must give
    // nearly the same ink.
    for (const int width : {499, 500}) {
      std::vector<uint8_t> file;
      ASSERT_TRUE(engine->SaveImageToRect(&file, SignImageKind::kOpaquePng, imaging::Rect{0, 0, width, 100}));
      const std::optional<Image> image = imaging::DecodeImage(file);
      ASSERT_TRUE(image);
      const InkColumns columns = InkColumnsOf(*image);
      // The whole wave, scaled to about 495 pixels, inside the picture.
      EXPECT_GE(columns.count, 480) << width << " " << height;
      // Ink in the first or last column would mean the wave was cut at the edge.
      EXPECT_GT(columns.first, 0) << width << " " << height;
      EXPECT_LT(columns.last, width - 1) << width << " " << height;
      at[width - 499] = columns;
    }
    EXPECT_NEAR(at[1].count, at[0].count, 2) << height;
  }
}

// Half the width of such ink would be a few pixels, so the picture's height has a floor of an
// eighth of the canvas: 300 / 8 = 37.5 goes with a width of 26.7, about 1000 red pixels, of which
// 800 are asked for.
TEST_F(FingerPlacementTest, ANarrowSignaturesFingerprintShowsInEveryExport) {
  const Image finger = Image::Filled(256, 360, 0xFFFF0000);
  // A dot near the right edge and a single vertical stroke.
  const std::vector<std::vector<std::pair<int, int>>> inks = {{{396, 20}, {397, 21}, {397, 21}},
                                                              {{200, 60}, {200, 150}, {200, 240}}};
  for (const auto& points : inks) {
    InkEngine engine;
    engine.Initialize(1, kCanvas, 2, 1024);
    engine.SetColor(0xFF000000);
    for (size_t i = 0; i < points.size(); ++i) {
      engine.RecordPoint(points[i].first, points[i].second, Word(2, 700),
                         i == 0                   ? PenPointType::kDown
                         : i + 1 == points.size() ? PenPointType::kUp
                                                  : PenPointType::kMove);
    }
    engine.DrawFinger(nullptr, &finger);
    // At least an eighth of the 300-pixel area high, and inside it.
    const RectF rect = engine.MainSnapshot().finger_rect;
    EXPECT_GE(rect.height, 300 / 8) << points[0].first;
    EXPECT_FLOAT_EQ(rect.width, rect.height * 256 / 360);
    // The dot ends at x 397, so a picture this wide centred on it would run past 400 and has to be
    // moved in.
    EXPECT_GE(rect.x, 0);
    EXPECT_LE(rect.x + rect.width, 400);
    EXPECT_GE(rect.y, 0);
    EXPECT_LE(rect.y + rect.height, 300);

    std::vector<uint8_t> file;
    ASSERT_TRUE(engine.SaveImage(&file, SignImageKind::kOpaquePng));
    EXPECT_GE(RedPixels(*imaging::DecodeImage(file)), 800) << points[0].first;
    for (const imaging::Rect target : {imaging::Rect{0, 0, 200, 100}, imaging::Rect{0, 0, 1000, 60}}) {
      ASSERT_TRUE(engine.SaveImageToRect(&file, SignImageKind::kOpaquePng, target));
      const Image image = *imaging::DecodeImage(file);
      // An eighth of the target's height at least: 12 by 8 and 7 by 5 pixels.
      EXPECT_GE(RedPixels(image), target.height() == 100 ? 80 : 20) << points[0].first << " " << target.right;
      // The ink is there too, thin and grey at a third of its size.
      int grey = 0;
      // Asking for three channels below 230 leaves out both the white ground and the red picture,
      // whose red is 255, yet keeps faint anti-aliased ink.
      for (const imaging::Argb p : image.pixels())
        grey += imaging::RedOf(p) < 230 && imaging::GreenOf(p) < 230 && imaging::BlueOf(p) < 230;
      EXPECT_GT(grey, 5) << points[0].first << " " << target.right;
    }
  }
}

TEST_F(FingerPlacementTest, SignDataStatingAWidthAboveFifteenRescalesLikeFifteen) {
  // Sign data from before pen widths were bounded: the header states 16 or
  // 255, the records hold the level in their 4 bits.
  std::vector<tagPenPoint> records = {ColorRecord(0xFF000000), {2, 30, 100, Word(15, 700)}};
  for (int x = 40; x <= 560; x += 10) records.push_back({0, static_cast<uint16_t>(x), 100, Word(15, 700)});
  records.push_back({1, 570, 100, Word(15, 700)});
  InkColumns at[3];
  int i = 0;
  for (const int32_t level : {15, 16, 255}) {
    InkEngine engine;
    // The count of 0 is replaced by the number of records; 255 is the largest width field that
    // still loads.
    ASSERT_EQ(engine.LoadSignData(EncodeSignData({1024, level, 600, 400, 0}, records)), 1);
    std::vector<uint8_t> file;
    ASSERT_TRUE(engine.SaveImageToRect(&file, SignImageKind::kOpaquePng, imaging::Rect{0, 0, 300, 200}));
    at[i] = InkColumnsOf(*imaging::DecodeImage(file));
    // The line is 540 pixels long and shrinks by 295 / 540 to about 295 columns, well over the 250
    // asked for.
    EXPECT_GE(at[i].count, 250) << level;
    // at[0] is the run with level 15, which the other two must match in ink columns.
    EXPECT_EQ(at[i].count, at[0].count) << level;
    ++i;
  }
}

}  // namespace
}  // namespace qz::ink
