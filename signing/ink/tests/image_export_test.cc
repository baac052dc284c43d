/*
 * Checks exported pictures in two ways. Some tests save an InkEngine to a file, decode it and look
 * at pixels, with helpers reading resolution and transparency straight from the file's bytes;
 * others replay records onto a RecordingCanvas and compare the draw calls. Load brings records in
 * through sign data, the path a stored signature takes, while the live test draws points first and
 * checks that the replayed copy exports the same bytes.
 */
#include "signing/ink/image_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/byte_io.h"
#include "imaging/codec.h"
#include "imaging/recording_canvas.h"
#include "signing/ink/ink_engine.h"
#include "signing/ink/sign_data.h"
#include "signing/ink/tests/ink_test_support.h"

namespace qz::ink {
namespace {

using imaging::Argb;
using imaging::DrawLineCall;
using imaging::FillRectCall;
using imaging::Image;
using imaging::RecordingCanvas;
using ::testing::ElementsAre;

constexpr imaging::Rect kCanvas{0, 0, 120, 80};
constexpr Argb kRed = 0xFFFF0000;

// PNG stores its numbers big-endian. A byte is widened to uint32_t before it is shifted, as p[0]
// << 24 in int could run into the sign bit.
uint32_t LoadBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// The offset just past `tag` in `file`, or 0.
size_t Find(const std::vector<uint8_t>& file, std::string_view tag) {
  // A match ends at tag.size() or later, so 0 can stand for not found. The tag's characters are
  // cast because char may be signed: \xF9 would otherwise compare as -7.
  const auto it = std::search(file.begin(), file.end(), tag.begin(), tag.end(),
                              [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
  return it == file.end() ? 0 : static_cast<size_t>(it - file.begin()) + tag.size();
}

// Checks the resolution the file states, in the units of its format.
void ExpectExportDpi(const std::vector<uint8_t>& file, SignImageKind kind) {
  // 300 dots per inch is 300 / 0.0254 = 11811 per metre, the unit of BMP and PNG. A failing
  // ASSERT_NE leaves only this helper, not the test that called it.
  switch (kind) {
    case SignImageKind::kBmp:
      EXPECT_EQ(base::LoadLe32(file.data() + 38), 11811u);
      EXPECT_EQ(base::LoadLe32(file.data() + 42), 11811u);
      break;
    case SignImageKind::kJpeg: {
      // The explicit length 5 keeps the NUL that ends the identifier; two version bytes follow,
      // then the unit and the two densities, high byte first.
      const size_t at = Find(file, std::string_view("JFIF\0", 5));
      ASSERT_NE(at, 0u);
      EXPECT_EQ(file[at + 2], 1);  // dots per inch
      EXPECT_EQ(file[at + 3] << 8 | file[at + 4], 300);
      EXPECT_EQ(file[at + 5] << 8 | file[at + 6], 300);
      break;
    }
    case SignImageKind::kGif:
      break;  // GIF has no resolution
    default: {
      const size_t at = Find(file, "pHYs");
      ASSERT_NE(at, 0u);
      EXPECT_EQ(LoadBe32(file.data() + at), 11811u);
      EXPECT_EQ(LoadBe32(file.data() + at + 4), 11811u);
      EXPECT_EQ(file[at + 8], 1);  // per metre
    }
  }
}

// The RGB of the GIF's transparent index, from its colour table.
Argb GifTransparentRgb(const std::vector<uint8_t>& file) {
  // The low three bits n of byte 10 state a table of 2 << n colours, so 7 means 256; the table
  // starts at byte 13, after the 6-byte signature and the 7-byte screen descriptor.
  const int table_size = 2 << (file[10] & 7);
  // This tag opens the graphic control extension; past it come the flags, two bytes of delay and
  // the transparent index, hence gce + 3.
  const size_t gce = Find(file, "\x21\xF9\x04");
  EXPECT_NE(gce, 0u);
  EXPECT_TRUE(file[gce] & 1);  // transparency flag
  const int index = file[gce + 3];
  EXPECT_LT(index, table_size);
  const uint8_t* rgb = file.data() + 13 + 3 * index;
  return imaging::MakeArgb(0, rgb[0], rgb[1], rgb[2]);
}

class ImageExportTest : public StateDirTest {};

// Kinds 7 and -1 are expected to come out like kind 4, as a PNG on opaque white. Transparent GIF
// pixels decode as 0, so the white behind them is checked in the colour table instead.
TEST_F(ImageExportTest, EveryKindHasItsFormatSizeDpiBackgroundAndFingerprint) {
  struct Case {
    int kind;
    imaging::ImageFormat format;
    Argb background;
  };
  for (const Case c :
       {Case{0, imaging::ImageFormat::kBmp, 0xFFFFFFFF}, Case{1, imaging::ImageFormat::kJpeg, 0xFFFFFFFF},
        Case{2, imaging::ImageFormat::kPng, 0x00FFFFFF}, Case{3, imaging::ImageFormat::kGif, 0},
        Case{4, imaging::ImageFormat::kPng, 0xFFFFFFFF}, Case{7, imaging::ImageFormat::kPng, 0xFFFFFFFF},
        Case{-1, imaging::ImageFormat::kPng, 0xFFFFFFFF}}) {
    SCOPED_TRACE(c.kind);
    InkEngine engine;
    engine.Initialize(1, kCanvas, 2, 1024);
    const Image finger = Image::Filled(20, 16, kRed);
    engine.DrawFinger(nullptr, &finger);
    std::vector<uint8_t> file;
    const auto kind = static_cast<SignImageKind>(c.kind);
    ASSERT_TRUE(engine.SaveImage(&file, kind));
    EXPECT_EQ(imaging::SniffFormat(file), c.format);
    ExpectExportDpi(file, kind);
    const std::optional<Image> image = imaging::DecodeImage(file);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 120);
    EXPECT_EQ(image->height(), 80);
    // Every pixel outside the fingerprint (at 0,0 in its own size) is
    // background; JPEG is lossy, so it is held to a tolerance away from the
    // picture's edges.
    const bool lossy = kind == SignImageKind::kJpeg;
    const int tolerance = lossy ? 12 : 0;
    const int edge = lossy ? 8 : 0;
    int off = 0;
    const auto near = [&](Argb p, Argb q) {
      return std::abs(imaging::RedOf(p) - imaging::RedOf(q)) <= tolerance &&
             std::abs(imaging::GreenOf(p) - imaging::GreenOf(q)) <= tolerance &&
             std::abs(imaging::BlueOf(p) - imaging::BlueOf(q)) <= tolerance &&
             imaging::AlphaOf(p) == imaging::AlphaOf(q);
    };
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < 120; ++x) {
        // With edge 0 the two areas cover the whole picture. For JPEG edge is 8, so x 4 to 15
        // counts as inside and x from 28 on as outside, leaving out the band where the colours
        // blur.
        const bool inside = x >= edge / 2 && x < 20 - edge / 2 && y >= edge / 2 && y < 16 - edge / 2;
        const bool outside = x >= 20 + edge || y >= 16 + edge;
        if (inside) off += !near(image->pixel(x, y), kRed);
        if (outside) off += !near(image->pixel(x, y), c.background);
      }
    EXPECT_EQ(off, 0);
    if (kind == SignImageKind::kGif) {
      EXPECT_EQ(GifTransparentRgb(file), 0x00FFFFFFu);
    }
  }
}

// Loads records into a fresh engine on kCanvas through sign data.
void Load(InkEngine& engine, std::initializer_list<tagPenPoint> records) {
  ASSERT_EQ(engine.LoadSignData(
                EncodeSignData({1024, 2, kCanvas.width(), kCanvas.height(), 0}, std::vector<tagPenPoint>(records))),
            1);
}

// An erase record's word is half the side of its square: (2, 8) with 5 covers x -3 to 6 and y 3 to
// 12, cut to x 0 to 6, and (117, 77) with 6 starts at (111, 71) and runs past the corner.
TEST_F(ImageExportTest, InkIsDrawnAndEraseSquaresAreClippedToThePicture) {
  for (const int kind : {0, 2}) {
    SCOPED_TRACE(kind);
    const Argb erased = kind == 2 ? 0x00FFFFFF : 0xFFFFFFFF;
    InkEngine engine;
    // A thick black bar along row 10 and one along row 70, erased at the left
    // edge (the square starts left of and above the picture) and across the
    // bottom-right corner.
    Load(engine, {ColorRecord(0xFF000000),
                  {5, 0, 10, Word(8, 100)},
                  {6, 119, 10, Word(8, 100)},
                  {5, 0, 70, Word(8, 100)},
                  {6, 119, 70, Word(8, 100)},
                  {4, 2, 8, 5},
                  {4, 117, 77, 6}});
    std::vector<uint8_t> file;
    ASSERT_TRUE(engine.SaveImage(&file, static_cast<SignImageKind>(kind)));
    const std::optional<Image> image = imaging::DecodeImage(file);
    ASSERT_TRUE(image);
    for (int y = 3; y < 13; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(image->pixel(x, y), erased) << x << "," << y;
    for (int y = 71; y < 80; ++y)
      for (int x = 111; x < 120; ++x) EXPECT_EQ(image->pixel(x, y), erased) << x << "," << y;
    // The bars must survive right beside the squares: column 7 is the first after one, and (110,
    // 70) lies just outside the other.
    EXPECT_EQ(image->pixel(7, 10), 0xFF000000u);
    EXPECT_EQ(image->pixel(60, 10), 0xFF000000u);
    EXPECT_EQ(image->pixel(60, 70), 0xFF000000u);
    EXPECT_EQ(image->pixel(110, 70), 0xFF000000u);
    EXPECT_EQ(image->pixel(60, 40), kind == 2 ? 0x00FFFFFFu : 0xFFFFFFFFu);
  }
}

// A segment takes the level of its end point, so level 3 to level 5 draws at 5. With a margin of 2
// the square around (1, 1) shrinks from -4..6 to 2..6, and the one around (118, 40) stops at 118,
// which is 120 less 2.
TEST_F(ImageExportTest, ReplayDrawsPolylinesAtTheirLevelAndClipsEraseSquaresToTheMargin) {
  InkEngine engine;
  Load(engine, {ColorRecord(0xFF0000FF),
                {5, 10, 10, Word(3, 50)},
                {6, 30, 12, Word(3, 50)},
                {6, 50, 40, Word(5, 50)},
                ColorRecord(0xFF00FF00),
                {5, 60, 60, Word(1, 50)},
                {6, 61, 61, Word(0, 50)},
                {4, 1, 1, 5},
                {4, 118, 40, 4},
                {4, 60, 20, 5}});
  RecordingCanvas surface(120, 80);
  engine.Redraw(surface, 0x123456, 2);
  EXPECT_THAT(surface.calls(),
              ElementsAre(DrawLineCall{10, 10, 30, 12, 3, 0xFF0000FF}, DrawLineCall{30, 12, 50, 40, 5, 0xFF0000FF},
                          DrawLineCall{60, 60, 61, 61, 0, 0xFF00FF00}, FillRectCall{{2, 2, 4, 4}, 0xFF123456},
                          FillRectCall{{114, 36, 4, 8}, 0xFF123456}, FillRectCall{{55, 15, 10, 10}, 0xFF123456}));
}

TEST_F(ImageExportTest, WithTaperSkipASmoothStrokeEndsWithOneLineToThePointBeforeItsPenUp) {
  const auto replay = [](bool taper_skip) {
    PenEngine engine;
    engine.canvas = kCanvas;
    engine.taper_skip = taper_skip;
    // No Initialize runs here, so the curve must be built by hand before the replay reads widths
    // from it.
    engine.smooth.BuildCurve(1024, 2);
    engine.points = {ColorRecord(0xFF000000),
                     {2, 10, 10, Word(2, 500)},
                     {0, 35, 15, Word(2, 500)},
                     {0, 60, 30, Word(2, 500)},
                     {1, 70, 50, Word(2, 500)}};
    auto surface = std::make_unique<RecordingCanvas>(120, 80);
    ReplayOnDeviceContext(engine, *surface, 0xFFFFFF, 0);
    return std::pair(Lines(*surface), engine);
  };
  const auto [skipped, skip_engine] = replay(true);
  const auto [tapered, taper_engine] = replay(false);
  ASSERT_GT(skipped.size(), 2u);
  // The same smoothed curve up to the last move, then one closing line.
  const std::vector<DrawLineCall> curve(skipped.begin(), skipped.end() - 1);
  ASSERT_GT(tapered.size(), curve.size());
  EXPECT_TRUE(std::equal(curve.begin(), curve.end(), tapered.begin()));
  EXPECT_EQ(skipped.back(),
            (DrawLineCall{curve.back().x1, curve.back().y1, 60, 30, skip_engine.current_width, 0xFF000000}));
  // Without the skip the pen up is drawn as a move too: the curve goes on
  // toward it, from where the curve to the last move ended.
  EXPECT_GT(tapered.size(), curve.size() + 5);
  EXPECT_EQ(tapered[curve.size()].x0, curve.back().x1);
  EXPECT_GT(tapered.back().x1, curve.back().x1);
  EXPECT_GT(tapered.back().y1, curve.back().y1);
}

TEST_F(ImageExportTest, ReplayedSignDataExportsTheSamePicture) {
  InkEngine live;
  live.Initialize(1, kCanvas, 2, 1024);
  live.SetColor(0xFF203040);
  RecordingCanvas surface(120, 80);
  // A smooth stroke, a dot and an erase square.
  live.DrawPoint(&surface, 10, 60, Word(2, 200), PenPointType::kDown);
  // Pressure climbs from 200 to 920 and odd points sit 9 pixels lower, so both the smoothing and
  // the width changes come into play.
  for (int i = 1; i <= 8; ++i)
    live.DrawPoint(&surface, 10 + 12 * i, 60 - 5 * i + (i % 2) * 9, Word(2, 200 + 90 * i), PenPointType::kMove);
  live.DrawPoint(&surface, 110, 20, Word(2, 900), PenPointType::kUp);
  live.DrawPoint(&surface, 50, 70, Word(3, 400), PenPointType::kDown);
  live.DrawPoint(&surface, 51, 71, Word(3, 400), PenPointType::kUp);
  live.RecordPoint(40, 40, 5, PenPointType::kErase);
  std::vector<uint8_t> sign_data;
  ASSERT_TRUE(live.SaveSignData(&sign_data));

  InkEngine replayed;
  ASSERT_EQ(replayed.LoadSignData(sign_data), 1);
  for (const int kind : {0, 1, 2, 3, 4}) {
    std::vector<uint8_t> original, again;
    // Both files are encoded afresh and must match byte for byte, the lossy JPEG included.
    ASSERT_TRUE(live.SaveImage(&original, static_cast<SignImageKind>(kind)));
    ASSERT_TRUE(replayed.SaveImage(&again, static_cast<SignImageKind>(kind)));
    EXPECT_EQ(original, again) << kind;
    // The ink is there: dark pixels on the stroke's path, none far from it.
    const std::optional<Image> image = imaging::DecodeImage(original);
    ASSERT_TRUE(image);
    int dark = 0;
    for (const Argb p : image->pixels()) dark += imaging::AlphaOf(p) > 128 && imaging::RedOf(p) < 128;
    // The picture has 9600 pixels: the lower bound fails without ink, the upper one when ink
    // floods the picture.
    EXPECT_GT(dark, 150) << kind;
    EXPECT_LT(dark, 1500) << kind;
  }
}

TEST_F(ImageExportTest, ARenderThatCannotBeMadeIsAFailure) {
  InkEngine engine;
  // A canvas 0 pixels wide cannot be rendered, even with a point recorded; the 7 shows that a
  // failed save leaves the output alone.
  engine.Initialize(1, imaging::Rect{0, 0, 0, 80}, 2, 1024);
  engine.RecordPoint(10, 10, Word(2, 100), PenPointType::kMove);
  std::vector<uint8_t> file{7};
  EXPECT_FALSE(engine.SaveImage(&file, SignImageKind::kPng));
  EXPECT_THAT(file, ElementsAre(7));
  InkEngine empty;
  // The canvas has a valid size here, but nothing has been recorded, which also counts as a
  // failure.
  empty.Initialize(1, kCanvas, 2, 1024);
  EXPECT_FALSE(empty.SaveImage(&file, SignImageKind::kPng));
}

}  // namespace
}  // namespace qz::ink
