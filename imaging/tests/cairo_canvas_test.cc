/*
 * Draws on small in-memory canvases and checks the result pixel by pixel, mostly against colours
 * and coverages worked out by hand. A test gets its canvas from NewCanvas, issues drawing calls,
 * then reads single pixels with GetPixel or the whole canvas with Snapshot, which PixelsAre
 * compares with a function of x and y. Exact comparison is used where replaced or whole-pixel
 * results are expected, ArgbNear and alpha bounds where antialiasing, blending or scaling may
 * round. Colours are straight-alpha ARGB on the way in and out, so several expected values allow
 * for the rounding of premultiplied storage.
 */
#include "imaging/cairo_canvas.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <utility>

namespace qz::imaging {
namespace {

// A transparent pixel inside the canvas reads back as white with alpha 0. That differs from the
// plain 0 that GetPixel gives outside the canvas.
constexpr Argb kTransparent = 0x00FFFFFF;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The text needs 11 bytes: "0x", eight digits and the terminator. It also serves as a test name in
// the Colors suite, so it has to stay alphanumeric.
std::string Hex(Argb color) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(color));
  return text;
}

// Each channel of `actual` within `tolerance` of `expected`.
testing::AssertionResult ArgbNear(Argb actual, Argb expected, int tolerance) {
  for (int shift = 0; shift < 32; shift += 8) {
    // Masking before the conversion to int keeps both values in 0 to 255, so their difference can
    // go negative without wrapping.
    const int a = (actual >> shift) & 0xFF;
    const int e = (expected >> shift) & 0xFF;
    if (std::abs(a - e) > tolerance) {
      return testing::AssertionFailure() << Hex(actual) << " is not within " << tolerance << " of " << Hex(expected);
    }
  }
  return testing::AssertionSuccess();
}

// Whether every pixel of `image` equals expected(x, y); a failure names the first few that differ.
testing::AssertionResult PixelsAre(const Image& image, const std::function<Argb(int, int)>& expected) {
  int wrong = 0;
  // Starts as a failure so that messages can be streamed into it while scanning; it is dropped if
  // no pixel turns out to differ.
  testing::AssertionResult result = testing::AssertionFailure();
  // Only the image's own area is walked, so a picture of the wrong size, or an empty one, has to
  // be caught by the caller.
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == expected(x, y)) continue;
      if (++wrong <= 4) {
        result << "(" << x << ", " << y << ") is " << Hex(image.pixel(x, y)) << ", expected " << Hex(expected(x, y))
               << "; ";
      }
    }
  }
  return wrong == 0 ? testing::AssertionSuccess() : result << wrong << " pixels differ";
}

std::unique_ptr<CairoCanvas> NewCanvas(int width, int height) {
  auto canvas = CairoCanvas::Create(width, height);
  // ASSERT_NE would not compile in a function that returns a value. Callers dereference the result
  // at once, so pass only sizes that Create accepts.
  EXPECT_NE(canvas, nullptr);
  return canvas;
}

int AlphaAt(const Canvas& canvas, int x, int y) {
  return AlphaOf(canvas.GetPixel(x, y));
}

TEST(CairoCanvasCreateTest, RefusesSidesOutsideTheLimits) {
  // Only one side of each pair is out of range, so a check missing for either width or height
  // shows up by itself.
  const int sides[][2] = {{0, 1}, {1, 0}, {-1, 5}, {5, -1}, {kMaxImageSide + 1, 1}, {1, kMaxImageSide + 1}};
  for (const auto& [width, height] : sides) {
    EXPECT_EQ(CairoCanvas::Create(width, height), nullptr) << width << " x " << height;
  }
}

TEST(CairoCanvasCreateTest, AcceptsSidesAtTheLimits) {
  // The longest side is paired with 1 to reach the limit without allocating a huge surface.
  const int sides[][2] = {{1, 1}, {kMaxImageSide, 1}, {1, kMaxImageSide}};
  for (const auto& [width, height] : sides) {
    auto canvas = CairoCanvas::Create(width, height);
    ASSERT_NE(canvas, nullptr) << width << " x " << height;
    EXPECT_EQ(canvas->width(), width);
    EXPECT_EQ(canvas->height(), height);
    EXPECT_EQ(cairo_image_surface_get_format(canvas->surface()), CAIRO_FORMAT_ARGB32);
    EXPECT_EQ(cairo_image_surface_get_width(canvas->surface()), width);
    EXPECT_EQ(cairo_image_surface_get_height(canvas->surface()), height);
  }
}

TEST(CairoCanvasTest, StartsTransparentAndSnapshotsWithTheGivenDpi) {
  auto canvas = NewCanvas(3, 2);
  const Image snapshot = canvas->Snapshot(300);
  EXPECT_EQ(snapshot.width(), 3);
  EXPECT_EQ(snapshot.height(), 2);
  EXPECT_EQ(snapshot.dpi_x(), 300);
  EXPECT_EQ(snapshot.dpi_y(), 300);
  EXPECT_TRUE(PixelsAre(snapshot, [](int, int) { return kTransparent; }));
}

struct LineCase {
  const char* name;
  bool vertical;
  // Passed to DrawLine unchanged. Widths of 0 and -2.5 must meet the same expectations as 1, so
  // nonpositive widths draw one pixel wide.
  float width;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// struct's raw bytes.
void PrintTo(const LineCase& line, std::ostream* out) {
  *out << line.name;
}

class OnePixelLineTest : public testing::TestWithParam<LineCase> {};

// A one-pixel line along row (or column) 5 from 0 to 9 lies on that row only:
// cairo without the half-pixel shift would split it over two rows at half
// coverage.
TEST_P(OnePixelLineTest, CoversItsRowAndNotItsNeighbours) {
  const LineCase& line = GetParam();
  auto canvas = NewCanvas(12, 12);
  if (line.vertical) {
    canvas->DrawLine(5, 0, 5, 9, line.width, 0xFF000000);
  } else {
    canvas->DrawLine(0, 5, 9, 5, line.width, 0xFF000000);
  }
  // Turns positions relative to the line into canvas coordinates, so the checks below serve both
  // directions: for a vertical line `along` is y and `across` is x.
  auto alpha = [&](int along, int across) {
    return line.vertical ? AlphaAt(*canvas, across, along) : AlphaAt(*canvas, along, across);
  };
  for (int along = 0; along < 12; ++along) {
    SCOPED_TRACE(testing::Message() << "at " << along << " along the line");
    EXPECT_LE(alpha(along, 4), 5);
    EXPECT_LE(alpha(along, 6), 5);
    // Pixels 0 and 9 are left out because they hold the round caps. Each is covered by half a
    // pixel plus half a disc of radius 0.5, about 0.89 or alpha 228, so they get the looser bound
    // after the loop.
    if (along >= 1 && along <= 8) {
      EXPECT_GE(alpha(along, 5), 250);
    }
  }
  EXPECT_GT(alpha(0, 5), 128) << "round cap reaches half a pixel before the start";
  EXPECT_GT(alpha(9, 5), 128) << "round cap reaches half a pixel past the end";
  EXPECT_LE(alpha(10, 5), 5);
}

INSTANTIATE_TEST_SUITE_P(Widths, OnePixelLineTest,
                         testing::Values(LineCase{"Horizontal", false, 1}, LineCase{"Vertical", true, 1},
                                         LineCase{"WidthZero", false, 0}, LineCase{"NegativeWidth", false, -2.5f}),
                         [](const testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST(CairoCanvasTest, ZeroLengthLineDrawsADiscCentredOnThePixel) {
  auto canvas = NewCanvas(21, 21);
  canvas->DrawLine(10, 10, 10, 10, 6, 0xFF000000);

  // Summing alpha / 255 measures the drawn area in pixels, with partly covered edge pixels counted
  // by their share.
  double covered = 0;
  for (int y = 0; y < 21; ++y) {
    for (int x = 0; x < 21; ++x) covered += AlphaAt(*canvas, x, y) / 255.0;
  }
  EXPECT_NEAR(covered, 3.14159 * 3 * 3, 1.0) << "area of a disc of radius 3 (a square cap would give 36)";
  EXPECT_EQ(AlphaAt(*canvas, 10, 10), 255);
  EXPECT_EQ(AlphaAt(*canvas, 12, 10), 255);
  EXPECT_EQ(AlphaAt(*canvas, 10, 8), 255);
  EXPECT_EQ(AlphaAt(*canvas, 7, 7), 0) << "corner of the bounding square";
  EXPECT_EQ(AlphaAt(*canvas, 13, 13), 0) << "corner of the bounding square";
  // The disc is centred at (10.5, 10.5) and spans 7.5 to 13.5, so pixels 7 and 13 are cut alike.
  // Centred at (10, 10) it would span 7 to 13 and miss pixel 13 altogether.
  EXPECT_EQ(AlphaAt(*canvas, 7, 10), AlphaAt(*canvas, 13, 10));
  EXPECT_EQ(AlphaAt(*canvas, 10, 7), AlphaAt(*canvas, 10, 13));
}

TEST(CairoCanvasTest, TranslucentSegmentsOverlapWhereTheyMeet) {
  auto canvas = NewCanvas(12, 12);
  canvas->DrawLine(1, 5, 5, 5, 1, 0x80000000);
  canvas->DrawLine(5, 5, 9, 5, 1, 0x80000000);
  EXPECT_NEAR(AlphaAt(*canvas, 3, 5), 128, 3) << "one segment";
  EXPECT_NEAR(AlphaAt(*canvas, 7, 5), 128, 3) << "one segment";
  // Each round cap covers half the pixel plus a half disc of radius 0.5; one
  // path stroked once would give the shared pixel the same 128 as the others.
  const double cap = 0.5 * (0.5 + 3.14159 / 8);
  // With half-transparent ink, cap is about 0.446. Two layers leave 0.554 * 0.554 = 0.307
  // uncovered, which gives an alpha near 177 against 128 along a single segment.
  EXPECT_NEAR(AlphaAt(*canvas, 5, 5), 255 * (1 - (1 - cap) * (1 - cap)), 3) << "both caps, one over the other";
}

TEST(CairoCanvasTest, FillRectWithWholeValuesFillsExactlyItsPixels) {
  auto canvas = NewCanvas(5, 5);
  // The rectangle is x, y, width, height, so it spans 1 to 3 and covers pixels 1 and 2. Rectangles
  // get no half-pixel shift as lines do; with one, the border pixels would be only partly covered.
  canvas->FillRect({1, 1, 2, 2}, 0xFF2040C0);
  EXPECT_TRUE(PixelsAre(canvas->Snapshot(), [](int x, int y) {
    return x >= 1 && x <= 2 && y >= 1 && y <= 2 ? Argb{0xFF2040C0} : kTransparent;
  }));
}

TEST(CairoCanvasTest, DrawImageScalesBilinearlyToTheRectangleEdgesWithoutBleeding) {
  const Image picture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF000000});
  auto canvas = NewCanvas(8, 8);
  canvas->DrawImage(picture, {2, 2, 4, 4});

  const Image snapshot = canvas->Snapshot();
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 2 && y <= 5;
      if (inside) {
        // Full alpha up to the border shows that sampling near the picture's edge doesn't mix in
        // transparent surroundings.
        EXPECT_EQ(AlphaOf(snapshot.pixel(x, y)), 255) << x << ", " << y;
      } else {
        EXPECT_EQ(snapshot.pixel(x, y), kTransparent) << x << ", " << y;
      }
    }
  }
  // Corner pixels sample outside the centres of the outermost picture pixels, where there is
  // nothing to blend with, so they keep the pure corner colours.
  EXPECT_EQ(snapshot.pixel(2, 2), 0xFFFF0000u);
  EXPECT_EQ(snapshot.pixel(5, 2), 0xFF00FF00u);
  EXPECT_EQ(snapshot.pixel(2, 5), 0xFF0000FFu);
  EXPECT_EQ(snapshot.pixel(5, 5), 0xFF000000u);
  // Pixel centres 2.5 and 3.5 sample the picture at 0.25 and 0.75 of the way
  // from its first column's centre to its second's.
  EXPECT_TRUE(ArgbNear(snapshot.pixel(3, 2), 0xFFBF4000, 3));
  // This pixel's centre lies 2.5 into the rectangle, or 1.25 in the picture at scale 2. That is
  // 0.75 of the way from the first centre at 0.5 to the second at 1.5, so red is 255 * 0.25 = 64
  // (0x40) and green 191 (0xBF).
  EXPECT_TRUE(ArgbNear(snapshot.pixel(4, 2), 0xFF40BF00, 3));
}

TEST(CairoCanvasTest, DrawImageKeepsTranslucentColours) {
  auto canvas = NewCanvas(1, 1);
  canvas->DrawImage(Image(1, 1, {0x80408020}), {0, 0, 1, 1});
  EXPECT_TRUE(ArgbNear(canvas->GetPixel(0, 0), 0x80408020, 2));
}

struct CompositionCase {
  Argb background;
  Argb fill;
  Argb expected;
};

TEST(CairoCanvasTest, TranslucentColoursCompositeSourceOver) {
  // In the last case alpha is 128 + 128 * 127 / 255 = 192 (0xC0), and the white share of it is 255
  // * 128 / 192 = 170 (0xAA).
  const CompositionCase cases[] = {
      {0xFF0000FF, 0x80FF0000, 0xFF80007F},
      {0x00000000, 0x80FF0000, 0x80FF0000},
      {0x80000000, 0x80FFFFFF, 0xC0AAAAAA},
  };
  for (const CompositionCase& c : cases) {
    auto canvas = NewCanvas(1, 1);
    canvas->Clear(c.background);
    canvas->FillRect({0, 0, 1, 1}, c.fill);
    EXPECT_TRUE(ArgbNear(canvas->GetPixel(0, 0), c.expected, 2)) << Hex(c.fill) << " over " << Hex(c.background);
  }
}

// Calls that cairo would reject or misdraw; a rejected call would also leave the
// canvas unable to draw anything afterwards.
TEST(CairoCanvasTest, UnusableArgumentsDrawNothingAndLeaveTheCanvasWorking) {
  const Image picture = Image::Filled(2, 2, 0xFF00FF00);
  const RectF negative_width{4, 0, -3, 3};
  const RectF nan_height{0, 0, 3, kNaN};
  const RectF zero_width{0, 0, 0, 4};
  const RectF infinite_width{0, 0, kInfinity, 4};
  const RectF whole_canvas{0, 0, 5, 5};
  const std::pair<const char*, std::function<void(Canvas&)>> calls[] = {
      {"line from NaN", [](Canvas& c) { c.DrawLine(kNaN, 1, 4, 4, 1, 0xFF000000); }},
      {"line to infinity", [](Canvas& c) { c.DrawLine(1, 1, 4, kInfinity, 1, 0xFF000000); }},
      {"line of NaN width", [](Canvas& c) { c.DrawLine(1, 1, 4, 4, kNaN, 0xFF000000); }},
      {"fill of negative width", [&](Canvas& c) { c.FillRect(negative_width, 0xFF000000); }},
      {"fill of NaN height", [&](Canvas& c) { c.FillRect(nan_height, 0xFF000000); }},
      {"picture into zero width", [&](Canvas& c) { c.DrawImage(picture, zero_width); }},
      {"picture into infinite width", [&](Canvas& c) { c.DrawImage(picture, infinite_width); }},
      {"empty picture", [&](Canvas& c) { c.DrawImage(Image(), whole_canvas); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    // A fresh canvas for each call keeps one call's damage from being blamed on the next.
    auto canvas = NewCanvas(5, 5);
    call(*canvas);
    EXPECT_TRUE(PixelsAre(canvas->Snapshot(), [](int, int) { return kTransparent; }));
    // Cairo contexts keep their first error and ignore later drawing, so a successful fill and
    // picture afterwards show that no error was raised. The picture is one solid colour, so
    // shrinking it into one pixel can't change the result.
    canvas->FillRect({0, 0, 1, 1}, 0xFF123456);
    canvas->DrawImage(picture, {1, 1, 1, 1});
    EXPECT_EQ(canvas->GetPixel(0, 0), 0xFF123456u);
    EXPECT_EQ(canvas->GetPixel(1, 1), 0xFF00FF00u);
  }
}

// What a straight-alpha colour reads back as once stored premultiplied, each
// channel rounded to nearest both ways.
struct StoredColor {
  Argb color;
  // For 0x40332211, red 0x33 is stored as 51 * 64 / 255 = 12.8, rounded to 13, and read as 13 *
  // 255 / 64 = 51.8, rounded to 52 (0x34).
  Argb read_back;
};

void PrintTo(const StoredColor& stored, std::ostream* out) {
  *out << Hex(stored.color) << " reads back as " << Hex(stored.read_back);
}

class StoredColorTest : public testing::TestWithParam<StoredColor> {};

TEST_P(StoredColorTest, SetPixelReadsBackRounded) {
  auto canvas = NewCanvas(3, 3);
  // x and y differ so that swapping them would hit another pixel. GetPixel and Snapshot are both
  // checked because each has to undo the premultiplication.
  canvas->SetPixel(1, 2, GetParam().color);
  EXPECT_EQ(Hex(canvas->GetPixel(1, 2)), Hex(GetParam().read_back));
  EXPECT_EQ(Hex(canvas->Snapshot().pixel(1, 2)), Hex(GetParam().read_back));
  EXPECT_EQ(Hex(canvas->GetPixel(1, 1)), Hex(kTransparent)) << "neighbour untouched";
}

TEST_P(StoredColorTest, ClearReplacesEveryPixelExactly) {
  auto canvas = NewCanvas(6, 6);
  // Opaque, translucent and antialiased content goes down first, so a Clear that blended instead
  // of replacing would leave traces, most of all with a translucent colour.
  canvas->FillRect({0, 0, 3, 6}, 0xFFFF0000);
  canvas->FillRect({2, 0, 4, 6}, 0x800000FF);
  canvas->DrawLine(0, 0, 5, 5, 2, 0x40FFFFFF);
  canvas->Clear(GetParam().color);
  EXPECT_TRUE(PixelsAre(canvas->Snapshot(), [](int, int) { return GetParam().read_back; }));
}

TEST_P(StoredColorTest, ClearRectReplacesItsPixelsExactlyAndIsClipped) {
  auto canvas = NewCanvas(6, 6);
  canvas->FillRect({0, 0, 6, 6}, 0x800000FF);
  // The rectangle runs from x -3 to 2 and y 2 to 11, so clipping leaves columns 0 and 1 of rows 2
  // to 5.
  canvas->ClearRect(-3, 2, 5, 9, GetParam().color);
  const Argb drawn = canvas->GetPixel(5, 0);
  EXPECT_TRUE(
      PixelsAre(canvas->Snapshot(), [&](int x, int y) { return x < 2 && y >= 2 ? GetParam().read_back : drawn; }));
  // A rectangle of zero width must leave even its own corner pixel alone; the next one starts just
  // past the last column.
  canvas->ClearRect(4, 4, 0, 2, GetParam().color);
  canvas->ClearRect(6, 0, 3, 3, GetParam().color);
  EXPECT_EQ(Hex(canvas->GetPixel(4, 4)), Hex(drawn));
}

// At alpha 1 a stored channel can only be 0 or 1, so 0x80 rounds up to 0xFF while 0x7F drops to 0.
// At alpha 0 the colour is lost and the pixel reads as kTransparent.
INSTANTIATE_TEST_SUITE_P(Colors, StoredColorTest,
                         testing::Values(StoredColor{0xFF0A141E, 0xFF0A141E}, StoredColor{0x80FF8040, 0x80FF8040},
                                         StoredColor{0x40332211, 0x40342410}, StoredColor{0x01FF807F, 0x01FFFF00},
                                         StoredColor{0x00123456, kTransparent}),
                         [](const testing::TestParamInfo<StoredColor>& info) { return Hex(info.param.color); });

TEST(CairoCanvasTest, PixelAccessOutsideTheCanvasReadsZeroAndWritesNothing) {
  auto canvas = NewCanvas(5, 3);
  canvas->Clear(0xFF808080);
  // In packed rows of five pixels, (5, 0) would be the address of (0, 1) and (-1, 1) that of (4,
  // 0), so checking just the buffer offset isn't enough. A stray black write would show in the
  // grey snapshot below.
  const int outside[][2] = {{-1, 0}, {5, 0}, {4, -1}, {0, 3}, {5, 2}, {-1, 1}};
  for (const auto& [x, y] : outside) {
    EXPECT_EQ(canvas->GetPixel(x, y), 0u) << x << ", " << y;
    canvas->SetPixel(x, y, 0xFF000000);
  }
  EXPECT_TRUE(PixelsAre(canvas->Snapshot(), [](int, int) { return Argb{0xFF808080}; }));
}

}  // namespace
}  // namespace qz::imaging
